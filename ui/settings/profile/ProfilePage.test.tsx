// The profile page against the fake bridge: what each control sends, the name
// and bio rules, the image path through the cropper, failures in the error line.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { emptyStateMirror, type ProfileCard, type StateMirror } from '../../codec';
import { DialogHost } from '../../dialogs/DialogHost';
import { envelope, errorEnvelope } from '../../testing/envelopes';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { ProfilePage } from './ProfilePage';

// The real cropper needs image decoding; this one hands back what the test asks for.
vi.mock('../../cropper', async (importOriginal) => {
  const original = await importOriginal<typeof import('../../cropper')>();
  return {
    ...original,
    Cropper: (props: import('../../cropper').CropperProps) => (
      <div data-testid="kirpici" data-tur={props.kind}>
        <span data-testid="kirpici-dosya">{(props.file as File).name}</span>
        <button type="button" onClick={() => props.onDone(new Uint8Array([137, 80, 78, 71]))}>
          kirp-tamam
        </button>
        <button type="button" onClick={() => props.onCancel()}>
          kirp-vazgec
        </button>
        <button type="button" onClick={() => props.onError('Görsel açılamadı. PNG, JPEG ya da GIF seç.')}>
          kirp-hata
        </button>
      </div>
    ),
  };
});

const PNG = new Uint8Array([137, 80, 78, 71]);

function card(fields: Partial<ProfileCard> = {}): ProfileCard {
  return {
    userId: 'u1', username: 'Ali', avatar: '', banner: '', bio: 'merhaba', roleLabel: '', joined: '',
    isMe: true, initial: 'A', canKick: false, canBan: false, canReport: false, handle: 'ali',
    canTimeout: false, timeoutUntilMs: 0, roles: [], rank: '', rankOptions: [], canTransfer: false,
    canAssignRoles: false, blocked: false, ...fields,
  };
}

function mirror(fields: Partial<ProfileCard> | null = {}): StateMirror {
  return { ...emptyStateMirror(), username: 'Ali', myProfile: fields === null ? null : card(fields) };
}

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge()
    .answer('discord_durum', false)
    .answer('profil_ad_yaz', envelope(7))
    .answer('profil_bio_yaz', envelope(7))
    .answer('profil_gorsel_yukle', envelope(7))
    .answer('profil_gorsel_kaldir', envelope(7));
  installBridge(fake);
});

afterEach(() => {
  installBridge(null);
  vi.useRealTimers();
});

function show(profile: Partial<ProfileCard> | null = {}) {
  const user = userEvent.setup();
  const view = render(<ProfilePage snapshot={mirror(profile)} />);
  const q = <E extends HTMLElement = HTMLElement>(selector: string) => view.container.querySelector<E>(selector);
  return {
    ...view,
    user,
    q,
    nameField: () => q<HTMLInputElement>('[data-alan="gorunen-ad"]')!,
    bioField: () => q<HTMLTextAreaElement>('[data-alan="bio"]')!,
    fileInput: () => q<HTMLInputElement>('[data-alan="gorsel-dosyasi"]')!,
    update: (next: Partial<ProfileCard> | null) => view.rerender(<ProfilePage snapshot={mirror(next)} />),
  };
}

const picture = (name = 'kedi.png') => new File([PNG], name, { type: 'image/png' });

const profileCommands = () =>
  fake.calls.filter((c) => c.command !== 'discord_durum').map((c) => ({ command: c.command, args: c.args, headers: c.headers }));

describe('what each control sends', () => {
  type View = ReturnType<typeof show>;
  const cases: [string, Partial<ProfileCard>, (v: View) => Promise<void>, unknown][] = [
    [
      'display name, trimmed, on leaving the field',
      {},
      async (v) => {
        await v.user.clear(v.nameField());
        await v.user.type(v.nameField(), '  Yeni Ad  ');
        await v.user.tab();
      },
      { command: 'profil_ad_yaz', args: { ad: 'Yeni Ad' }, headers: undefined },
    ],
    [
      'display name on Enter',
      {},
      async (v) => {
        await v.user.clear(v.nameField());
        await v.user.type(v.nameField(), 'Veli{Enter}');
      },
      { command: 'profil_ad_yaz', args: { ad: 'Veli' }, headers: undefined },
    ],
    [
      'bio, trimmed, on leaving the field',
      {},
      async (v) => {
        await v.user.clear(v.bioField());
        await v.user.type(v.bioField(), '  bataklıkta yaşarım ');
        await v.user.tab();
      },
      { command: 'profil_bio_yaz', args: { bio: 'bataklıkta yaşarım' }, headers: undefined },
    ],
    [
      'remove avatar',
      { avatar: 'virazav://a/1' },
      async (v) => v.user.click(screen.getByRole('button', { name: 'Avatarı kaldır' })),
      { command: 'profil_gorsel_kaldir', args: { tur: 'avatar' }, headers: undefined },
    ],
    [
      'remove banner',
      { banner: 'virazav://b/1' },
      async (v) => v.user.click(screen.getByRole('button', { name: 'Banner’ı kaldır' })),
      { command: 'profil_gorsel_kaldir', args: { tur: 'banner' }, headers: undefined },
    ],
    [
      'change avatar: the cropped PNG with the kind in the header',
      {},
      async (v) => {
        await v.user.upload(v.fileInput(), picture());
        await v.user.click(screen.getByRole('button', { name: 'kirp-tamam' }));
      },
      { command: 'profil_gorsel_yukle', args: undefined, headers: { 'x-pelm-tur': 'avatar' } },
    ],
  ];

  it.each(cases)('%s', async (_name, profile, act, expected) => {
    const v = show(profile);
    await act(v);
    expect(profileCommands()).toEqual([expected]);
  });

  it('change banner opens the cropper for the banner and uploads its bytes', async () => {
    const v = show();
    const click = vi.spyOn(v.fileInput(), 'click');
    await v.user.click(screen.getByRole('button', { name: 'Banner’ı değiştir' }));
    expect(click).toHaveBeenCalledTimes(1);
    await v.user.upload(v.fileInput(), picture('manzara.png'));
    expect(screen.getByTestId('kirpici')).toHaveAttribute('data-tur', 'banner');
    await v.user.click(screen.getByRole('button', { name: 'kirp-tamam' }));
    const [upload] = fake.callsOf('profil_gorsel_yukle');
    expect(upload?.headers).toEqual({ 'x-pelm-tur': 'banner' });
    expect(Array.from(upload?.body ?? [])).toEqual(Array.from(PNG));
    expect(screen.queryByTestId('kirpici')).toBeNull();
  });

  it('the file chooser offers PNG, JPEG and GIF', () => {
    const v = show();
    expect(v.fileInput()).toHaveAttribute('accept', 'image/png,image/jpeg,image/gif');
  });
});

describe('display name rules', () => {
  it('limits the field to 32 characters and starts from the profile', () => {
    const v = show({ username: 'Kurbağa' });
    expect(v.nameField()).toHaveValue('Kurbağa');
    expect(v.nameField()).toHaveAttribute('maxlength', '32');
  });

  it.each([
    ['one character', 'A'],
    ['one character among spaces', '   b   '],
    ['only spaces', '    '],
  ])('%s shows the short-name text and sends nothing', async (_name, typed) => {
    const v = show();
    await v.user.clear(v.nameField());
    await v.user.type(v.nameField(), typed);
    await v.user.tab();
    expect(screen.getByRole('alert')).toHaveTextContent('Görünen ad en az 2 karakter olmalı.');
    expect(fake.callsOf('profil_ad_yaz')).toHaveLength(0);
  });

  it('two characters are enough, counted as characters the user sees', async () => {
    const v = show();
    await v.user.clear(v.nameField());
    await v.user.type(v.nameField(), '🐸');
    await v.user.tab();
    expect(screen.getByRole('alert')).toHaveTextContent('Görünen ad en az 2 karakter olmalı.');
    await v.user.type(v.nameField(), '🐸');
    await v.user.tab();
    expect(fake.callsOf('profil_ad_yaz').map((c) => c.args)).toEqual([{ ad: '🐸🐸' }]);
  });

  it('the unchanged name, even padded with spaces, sends nothing', async () => {
    const v = show({ username: 'Ali' });
    await v.user.type(v.nameField(), '   ');
    await v.user.tab();
    await v.user.click(v.nameField());
    await v.user.tab();
    expect(fake.callsOf('profil_ad_yaz')).toHaveLength(0);
  });

  it('a committed name is not sent again; a failed one is', async () => {
    fake.answer('profil_ad_yaz', errorEnvelope({ code: 5, message: 'gorunen ad 2-32 karakter olmali' }));
    const v = show();
    await v.user.clear(v.nameField());
    await v.user.type(v.nameField(), 'Kurbağa');
    await v.user.tab();
    expect(await screen.findByRole('alert')).toHaveTextContent('gorunen ad 2-32 karakter olmali');
    expect(v.nameField()).toHaveValue('Kurbağa');

    fake.answer('profil_ad_yaz', envelope(7));
    await v.user.click(v.nameField());
    await v.user.tab();
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    await v.user.click(v.nameField());
    await v.user.tab();
    expect(fake.callsOf('profil_ad_yaz').map((c) => c.args)).toEqual([{ ad: 'Kurbağa' }, { ad: 'Kurbağa' }]);
  });

  it('a new name from the core replaces the field unless it is being edited', async () => {
    const v = show({ username: 'Ali' });
    v.update({ username: 'Veli' });
    expect(v.nameField()).toHaveValue('Veli');

    await v.user.click(v.nameField());
    await v.user.type(v.nameField(), 'x');
    v.update({ username: 'Ayşe' });
    expect(v.nameField()).toHaveValue('Velix');
    // The remembered name followed the core, so leaving sends what was typed.
    await v.user.tab();
    expect(fake.callsOf('profil_ad_yaz').map((c) => c.args)).toEqual([{ ad: 'Velix' }]);
  });
});

describe('bio rules', () => {
  function timed(profile: Partial<ProfileCard> = {}) {
    vi.useFakeTimers();
    return render(<ProfilePage snapshot={mirror(profile)} />);
  }
  const bio = (container: HTMLElement) => container.querySelector<HTMLTextAreaElement>('[data-alan="bio"]')!;

  it('saves 600 ms after the last keystroke, once', async () => {
    const { container } = timed();
    fireEvent.change(bio(container), { target: { value: 'b' } });
    act(() => vi.advanceTimersByTime(400));
    fireEvent.change(bio(container), { target: { value: 'bu ' } });
    act(() => vi.advanceTimersByTime(599));
    expect(fake.callsOf('profil_bio_yaz')).toHaveLength(0);
    act(() => vi.advanceTimersByTime(1));
    expect(fake.callsOf('profil_bio_yaz').map((c) => c.args)).toEqual([{ bio: 'bu' }]);
    await act(async () => vi.advanceTimersByTime(5000));
    expect(fake.callsOf('profil_bio_yaz')).toHaveLength(1);
  });

  it('leaving the field within 600 ms sends the bio once', async () => {
    const { container } = timed();
    act(() => bio(container).focus());
    fireEvent.change(bio(container), { target: { value: 'kısa' } });
    act(() => bio(container).blur());
    await act(async () => vi.advanceTimersByTime(1000));
    expect(fake.callsOf('profil_bio_yaz').map((c) => c.args)).toEqual([{ bio: 'kısa' }]);
  });

  it('a pending save still goes out when the page goes away', () => {
    const { container, unmount } = timed();
    fireEvent.change(bio(container), { target: { value: 'yarım kalmasın' } });
    unmount();
    expect(fake.callsOf('profil_bio_yaz').map((c) => c.args)).toEqual([{ bio: 'yarım kalmasın' }]);
    act(() => vi.advanceTimersByTime(1000));
    expect(fake.callsOf('profil_bio_yaz')).toHaveLength(1);
  });

  it('a new bio from the core leaves a focused field alone; leaving it commits the typed text', async () => {
    const v = show({ bio: 'eski' });
    await v.user.click(v.bioField());
    await v.user.clear(v.bioField());
    await v.user.type(v.bioField(), 'benim yazdığım');
    v.update({ bio: 'sunucudan gelen' });
    expect(v.bioField()).toHaveValue('benim yazdığım');
    await v.user.tab();
    expect(fake.callsOf('profil_bio_yaz').at(-1)?.args).toEqual({ bio: 'benim yazdığım' });
  });

  it('an unfocused field follows a new bio from the core, which then counts as saved', async () => {
    const v = show({ bio: 'eski' });
    v.update({ bio: 'yeni' });
    expect(v.bioField()).toHaveValue('yeni');
    await v.user.click(v.bioField());
    await v.user.tab();
    expect(fake.callsOf('profil_bio_yaz')).toHaveLength(0);
  });

  it('a failed bio is shown and sent again on the next commit', async () => {
    fake.answer('profil_bio_yaz', errorEnvelope({ code: 6, message: 'sunucuya ulasilamadi' }));
    const v = show({ bio: '' });
    await v.user.type(v.bioField(), 'tekrar');
    await v.user.tab();
    expect(await screen.findByRole('alert')).toHaveTextContent('sunucuya ulasilamadi');
    expect(v.bioField()).toHaveValue('tekrar');
    await v.user.click(v.bioField());
    await v.user.tab();
    expect(fake.callsOf('profil_bio_yaz').map((c) => c.args)).toEqual([{ bio: 'tekrar' }, { bio: 'tekrar' }]);
  });

  it.each([
    ['empty', '', '0/190', false],
    ['untrimmed length', '  ab  ', '6/190', false],
    ['at the limit', 'x'.repeat(190), '190/190', false],
    ['over the limit (from the core)', 'x'.repeat(191), '191/190', true],
  ])('counter: %s', (_name, text, shown, over) => {
    const v = show({ bio: text });
    const counter = v.q('[data-alan="bio-sayac"]')!;
    expect(counter).toHaveTextContent(shown);
    expect(counter.hasAttribute('data-asim')).toBe(over);
    expect(v.bioField()).toHaveAttribute('maxlength', '190');
    expect(v.bioField()).toHaveAttribute('placeholder', 'Kendinden kısaca bahset');
  });
});

describe('images', () => {
  it('choosing the same file twice opens the cropper both times', async () => {
    const v = show();
    const file = picture();
    await v.user.upload(v.fileInput(), file);
    expect(screen.getByTestId('kirpici-dosya')).toHaveTextContent('kedi.png');
    expect(v.fileInput().value).toBe('');
    await v.user.click(screen.getByRole('button', { name: 'kirp-vazgec' }));
    expect(screen.queryByTestId('kirpici')).toBeNull();
    await v.user.upload(v.fileInput(), file);
    expect(screen.getByTestId('kirpici')).toBeInTheDocument();
    expect(fake.callsOf('profil_gorsel_yukle')).toHaveLength(0);
  });

  it.each([
    ['upload', {}, async (v: ReturnType<typeof show>) => {
      await v.user.upload(v.fileInput(), picture());
      await v.user.click(screen.getByRole('button', { name: 'kirp-tamam' }));
    }, 'profil_gorsel_yukle'],
    ['removal', { avatar: 'virazav://a/1' }, async (v: ReturnType<typeof show>) => {
      await v.user.click(screen.getByRole('button', { name: 'Avatarı kaldır' }));
    }, 'profil_gorsel_kaldir'],
  ])('a failed %s shows the image text with the message; success clears it', async (_n, profile, act, command) => {
    fake.answer(command, errorEnvelope({ code: 1, message: 'gorsel yukleme cozulemedi: gorsel bos' }));
    const v = show(profile);
    await act(v);
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Görsel yüklenemedi: gorsel yukleme cozulemedi: gorsel bos',
    );
    fake.answer(command, envelope(7));
    await act(v);
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('a bridge rejection of the upload is shown too', async () => {
    fake.reject('profil_gorsel_yukle', 'gorsel ham govdeyle gelmeli');
    const v = show();
    await v.user.upload(v.fileInput(), picture());
    await v.user.click(screen.getByRole('button', { name: 'kirp-tamam' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Görsel yüklenemedi: gorsel ham govdeyle gelmeli');
  });

  it("the cropper's own failure appears in the page's error line", async () => {
    const v = show();
    await v.user.upload(v.fileInput(), picture());
    await v.user.click(screen.getByRole('button', { name: 'kirp-hata' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Görsel açılamadı. PNG, JPEG ya da GIF seç.');
  });

  it.each([
    ['nothing set', {}, ['Avatarı değiştir', 'Banner’ı değiştir']],
    ['avatar set', { avatar: 'virazav://a' }, ['Avatarı değiştir', 'Avatarı kaldır', 'Banner’ı değiştir']],
    ['both set', { avatar: 'virazav://a', banner: 'virazav://b' },
      ['Avatarı değiştir', 'Avatarı kaldır', 'Banner’ı değiştir', 'Banner’ı kaldır']],
  ])('buttons with %s', (_n, profile, names) => {
    const v = show(profile);
    const buttons = Array.from(v.container.querySelectorAll('.profil-dugmeleri button')).map((b) => b.textContent);
    expect(buttons).toEqual(names);
  });
});

describe('preview', () => {
  it('shows the banner image, the avatar with its initial, and the handle', () => {
    const v = show({ banner: 'virazav://b/1', avatar: 'virazav://a/1', initial: 'K', handle: 'kurbaga' });
    expect(v.q('.profil-banner img')).toHaveAttribute('src', 'virazav://b/1');
    expect(v.q('.profil-banner')!.hasAttribute('data-bos')).toBe(false);
    const avatar = v.q('.profil-avatar')!;
    expect(avatar).toHaveAttribute('data-boyut', '72');
    expect(avatar.hasAttribute('data-ben')).toBe(true);
    expect(avatar.querySelector('img')).toHaveAttribute('src', 'virazav://a/1');
    expect(avatar).toHaveTextContent('K');
    expect(screen.getByText('@kurbaga')).toBeInTheDocument();
  });

  it('without images, initial or handle: the gradient, "?" and no handle', () => {
    const v = show({ initial: '', handle: '' });
    expect(v.q('.profil-banner img')).toBeNull();
    expect(v.q('.profil-banner')!.hasAttribute('data-bos')).toBe(true);
    expect(v.q('.profil-avatar')).toHaveTextContent('?');
    expect(v.container.textContent).not.toContain('@');
  });

  it('without a profile yet the fields are empty and nothing is sent', () => {
    const v = show(null);
    expect(v.nameField()).toHaveValue('');
    expect(v.bioField()).toHaveValue('');
    expect(profileCommands()).toEqual([]);
  });
});

describe('Discord entry', () => {
  it.each([
    ['available', true as unknown, true],
    ['unavailable', false, false],
  ])('%s', async (_n, answer, shown) => {
    fake.answer('discord_durum', answer as boolean);
    render(
      <>
        <ProfilePage snapshot={mirror()} />
        <DialogHost baseUrl="http://127.0.0.1:1" renderDiscord={() => <p>discord-dialog</p>} />
      </>,
    );
    await waitFor(() => expect(fake.callsOf('discord_durum')).toHaveLength(1));
    if (!shown) {
      await act(async () => {});
      expect(screen.queryByRole('button', { name: "Discord'dan aktar" })).toBeNull();
      return;
    }
    await userEvent.click(await screen.findByRole('button', { name: "Discord'dan aktar" }));
    expect(screen.getByText('discord-dialog')).toBeInTheDocument();
  });

  it('a failed availability question shows no button', async () => {
    fake.reject('discord_durum', 'sunucuya bagli degil');
    render(<ProfilePage snapshot={mirror()} />);
    await waitFor(() => expect(fake.callsOf('discord_durum')).toHaveLength(1));
    await act(async () => {});
    expect(document.querySelector('[data-eylem="discord-ac"]')).toBeNull();
  });
});
