import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StrictMode, type ComponentType } from 'react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { deferred } from '../../dialogs/test-envelopes';
import { installBridge } from '../../platform';
import type { Answer } from '../../platform/bridge';
import { FakeBridge } from '../../platform/fake-bridge';
import type { ServerPageProps } from './common';
import { AuditPage, BansPage, ReportsPage } from './ListPages';
import { serverSnapshot } from './test-fixtures';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  fake.answer('yasak_kaldir', null);
  fake.answer('sikayet_kapat', null);
  installBridge(fake);
});

afterEach(() => installBridge(null));

// A local wall-clock time, shown in the Turkish form whatever the machine's time zone.
const AT = new Date(2026, 2, 4, 5, 6, 7).toISOString();
const SHOWN = '04.03.2026 05:06';

const BANS = [
  { userId: 'u1', username: 'kurbaga', avatar: 'virazav://a/1', initial: 'K', reason: 'spam', at: AT },
  { userId: 'u2', username: 'sivrisinek', avatar: '', initial: 'S', reason: '', at: 'bozuk' },
];
const REPORTS = [
  { id: 'p1', category: 'taciz', note: 'sürekli yazıyor', excerpt: 'çirkin söz', author: 'kurbaga', at: AT },
  { id: 'p2', category: 'yeni_tur', note: '', excerpt: 'bağlantı', author: '', at: '' },
];

/** Waits for the element to appear. */
function found(selector: string, index = 0): Promise<HTMLElement> {
  return waitFor(() => {
    const element = document.querySelectorAll<HTMLElement>(selector)[index];
    if (!element) throw new Error(`${selector} [${index}] not shown yet`);
    return element;
  });
}

function json(value: unknown): string {
  return JSON.stringify(value);
}

function mount(Page: ComponentType<ServerPageProps>) {
  const view = render(
    <StrictMode>
      <Page snapshot={serverSnapshot()} />
    </StrictMode>,
  );
  return { user: userEvent.setup(), view };
}

describe('loading', () => {
  const pages: [string, ComponentType<ServerPageProps>, string, string][] = [
    ['sunucu_yasaklari', BansPage, 'Yasaklı kimse yok.', '[data-kullanici]'],
    ['sunucu_sikayetleri', ReportsPage, 'Bekleyen şikâyet yok.', '[data-sikayet]'],
    ['denetim_kaydi', AuditPage, 'Henüz kayıt yok.', '[data-eylem-kodu]'],
  ];

  it.each(pages)('%s: loading text until the answer, then the empty text', async (command, Page, empty) => {
    const held = deferred<Answer>();
    fake.on(command, () => held.promise);
    mount(Page);
    expect(screen.getByText('Yükleniyor…')).toBeInTheDocument();
    await act(async () => held.resolve('[]'));
    expect(screen.getByText(empty)).toBeInTheDocument();
    expect(screen.queryByText('Yükleniyor…')).toBeNull();
    // One request per mount, also under StrictMode's double effects.
    expect(fake.commandNames()).toEqual([command]);
    expect(fake.calls[0]!.args).toEqual({});
  });

  it.each(pages)('%s: a failed first load shows the error and the loading text together', async (command, Page) => {
    fake.reject(command, 'sunucuya ulasilamadi');
    mount(Page);
    expect(await screen.findByRole('alert')).toHaveTextContent('sunucuya ulasilamadi');
    expect(screen.getByText('Yükleniyor…')).toBeInTheDocument();
  });

  it.each(pages)('%s: an answer that is not a list of records is reported, not shown as empty', async (command, Page, empty) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer(command, '{"kod":1}');
    mount(Page);
    expect(await screen.findByRole('alert')).toHaveTextContent('Core bilinmeyen bir hata döndürdü');
    expect(screen.queryByText(empty)).toBeNull();
    expect(logged).toHaveBeenCalledWith('Liste okunamadi:', expect.any(Error));
  });

  it.each(pages)('%s: text that is not JSON is reported the same way', async (command, Page) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer(command, '[{"id":');
    mount(Page);
    expect(await screen.findByRole('alert')).toHaveTextContent('Core bilinmeyen bir hata döndürdü');
  });

  it.each(pages)('%s: malformed records are left out, the rest shown', async (command, Page, _, rowSelector) => {
    const good = { userId: 'ok', id: 'ok', username: 'a', action: 'member_ban', category: 'spam' };
    fake.answer(command, json([null, 5, { userId: 7, id: 7 }, good]));
    mount(Page);
    await waitFor(() => expect(document.querySelectorAll(rowSelector)).toHaveLength(1));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('an answer arriving after the page went away changes nothing', async () => {
    const held = deferred<Answer>();
    fake.on('sunucu_yasaklari', () => held.promise);
    const errors = vi.spyOn(console, 'error');
    const { view } = mount(BansPage);
    view.unmount();
    await act(async () => held.resolve(json(BANS)));
    expect(document.querySelector('[data-kullanici]')).toBeNull();
    expect(errors).not.toHaveBeenCalled();
  });
});

/** Unbans a listed user through the confirmation and waits for it to close. */
async function unban(user: ReturnType<typeof userEvent.setup>, id: string) {
  await user.click(within(await found(`[data-kullanici="${id}"]`)).getByRole('button', { name: 'Yasağı kaldır' }));
  await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Yasağı kaldır' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
}

describe('bans', () => {
  it('one row per ban: avatar, name, reason or the no-reason text, and the time when it reads as one', async () => {
    fake.answer('sunucu_yasaklari', json(BANS));
    mount(BansPage);
    const first = await found('[data-kullanici="u1"]');
    expect(first.querySelector('.avatar')).toHaveAttribute('data-boyut', '34');
    expect(first.querySelector('img')).toHaveAttribute('src', 'virazav://a/1');
    expect(first).toHaveTextContent('kurbaga');
    expect(first).toHaveTextContent(`spam · ${SHOWN}`);
    const second = document.querySelector<HTMLElement>('[data-kullanici="u2"]')!;
    expect(second.querySelector('img')).toBeNull();
    expect(second.querySelector('.avatar')).toHaveTextContent('S');
    expect(within(second).getByText('Gerekçe belirtilmedi')).toBeInTheDocument();
  });

  it('unbanning asks, sends yasak_kaldir and reloads the list', async () => {
    const answers = [json(BANS), json(BANS.slice(1))];
    fake.on('sunucu_yasaklari', () => answers.shift()!);
    const { user } = mount(BansPage);
    const row = await found('[data-kullanici="u1"]');
    await user.click(within(row).getByRole('button', { name: 'Yasağı kaldır' }));
    const dialog = screen.getByRole('dialog', { name: 'kurbaga için yasak kaldırılsın mı?' });
    expect(within(dialog).getByText('Davet bağıyla yeniden katılabilir.')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: 'Yasağı kaldır' }));
    await waitFor(() => expect(document.querySelector('[data-kullanici="u1"]')).toBeNull());
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([
      ['sunucu_yasaklari', {}],
      ['yasak_kaldir', { userId: 'u1' }],
      ['sunucu_yasaklari', {}],
    ]);
  });

  it('a failed reload keeps the list and shows the error above it; the next success clears it', async () => {
    const answers: (() => Answer)[] = [
      () => json(BANS),
      () => {
        throw 'sunucuya ulasilamadi';
      },
      () => json([]),
    ];
    fake.on('sunucu_yasaklari', () => answers.shift()!());
    const { user } = mount(BansPage);
    await unban(user, 'u1');
    expect(await screen.findByRole('alert')).toHaveTextContent('sunucuya ulasilamadi');
    expect(document.querySelectorAll('[data-kullanici]')).toHaveLength(2);
    await unban(user, 'u2');
    expect(await screen.findByText('Yasaklı kimse yok.')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('an older reload answering late cannot overwrite the newer list', async () => {
    const slow = deferred<Answer>();
    const answers: (() => Answer | Promise<Answer>)[] = [() => json(BANS), () => slow.promise, () => json([])];
    fake.on('sunucu_yasaklari', () => answers.shift()!());
    const { user } = mount(BansPage);
    await unban(user, 'u1');
    await unban(user, 'u2');
    expect(await screen.findByText('Yasaklı kimse yok.')).toBeInTheDocument();
    await act(async () => slow.resolve(json(BANS.slice(1))));
    expect(screen.getByText('Yasaklı kimse yok.')).toBeInTheDocument();
    expect(document.querySelector('[data-kullanici]')).toBeNull();
  });
});

describe('reports', () => {
  it('one row per report: category text, quoted excerpt, note, author and time', async () => {
    fake.answer('sunucu_sikayetleri', json(REPORTS));
    mount(ReportsPage);
    const first = await found('[data-sikayet="p1"]');
    expect(within(first).getByText('Taciz veya zorbalık')).toBeInTheDocument();
    expect(first.querySelector('q')).toHaveTextContent('çirkin söz');
    expect(within(first).getByText('sürekli yazıyor')).toBeInTheDocument();
    expect(first.querySelector('.sunucu-liste-alti')?.textContent).toBe(`Yazan: kurbaga · ${SHOWN}`);
    const second = document.querySelector<HTMLElement>('[data-sikayet="p2"]')!;
    // An unknown category is shown as it came; no author, no time, no note.
    expect(within(second).getByText('yeni_tur')).toBeInTheDocument();
    expect(second).not.toHaveTextContent('Yazan');
    expect(second.querySelector('.sikayet-notu')).toBeNull();
  });

  it.each([
    ['İşlem yapıldı', 'Şikâyet "işlem yapıldı" olarak kapatılsın mı?', true],
    ['Reddet', 'Şikâyet reddedilsin mi?', false],
  ])('%s asks for a required reason, sends sikayet_kapat and reloads', async (button, title, actioned) => {
    const answers = [json(REPORTS), json(REPORTS.slice(1))];
    fake.on('sunucu_sikayetleri', () => answers.shift()!);
    const { user } = mount(ReportsPage);
    const row = await found('[data-sikayet="p1"]');
    await user.click(within(row).getByRole('button', { name: button }));
    const dialog = screen.getByRole('dialog', { name: title });
    expect(
      within(dialog).getByText('Şikâyet eden kişiye bildirim gider; yazdığın gerekçe bildirimin metnidir.'),
    ).toBeInTheDocument();
    const confirm = within(dialog).getByRole('button', { name: button });
    const reason = within(dialog).getByLabelText('Karar gerekçesi (zorunlu; şikâyetçiye iletilir)');
    expect(confirm).toBeDisabled();
    await user.type(reason, '   ');
    expect(confirm).toBeDisabled();
    await user.type(reason, ' kural 3 ihlali  ');
    await user.click(confirm);
    await waitFor(() => expect(document.querySelector('[data-sikayet="p1"]')).toBeNull());
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([
      ['sunucu_sikayetleri', {}],
      ['sikayet_kapat', { reportId: 'p1', actioned, resolution: 'kural 3 ihlali' }],
      ['sunucu_sikayetleri', {}],
    ]);
  });
});

describe('confirmation tone', () => {
  it.each<[string, ComponentType<ServerPageProps>, string, string, string, string]>([
    ['unban', BansPage, 'sunucu_yasaklari', json(BANS), '[data-kullanici="u2"]', 'Yasağı kaldır'],
    ['report actioned', ReportsPage, 'sunucu_sikayetleri', json(REPORTS), '[data-sikayet="p2"]', 'İşlem yapıldı'],
    ['report declined', ReportsPage, 'sunucu_sikayetleri', json(REPORTS), '[data-sikayet="p2"]', 'Reddet'],
  ])('%s asks in the danger tone', async (_, Page, list, answer, row, button) => {
    fake.answer(list, answer);
    const { user } = mount(Page);
    await user.click(within(await found(row)).getByRole('button', { name: button }));
    expect(screen.getByRole('dialog').querySelector('.pencere-baslik')).toHaveAttribute('data-ton', 'tehlike');
  });
});

describe('refused actions', () => {
  // page, list command, answer, row, button, reason typed (null: none asked), action command, refusal
  const rows: [string, ComponentType<ServerPageProps>, string, string, string, string, string | null, string, string][] = [
    ['unban', BansPage, 'sunucu_yasaklari', json(BANS), '[data-kullanici="u2"]', 'Yasağı kaldır', null, 'yasak_kaldir',
      'uye bulunamadi'],
    ['report close', ReportsPage, 'sunucu_sikayetleri', json(REPORTS), '[data-sikayet="p2"]', 'Reddet', 'neden',
      'sikayet_kapat', 'gerekce en fazla 500 karakter olabilir'],
  ];
  it.each(rows)('%s: the error stays in the dialog and nothing reloads', async (_, Page, list, answer, row, button, reason, action, refusal) => {
    fake.answer(list, answer);
    fake.reject(action, refusal);
    const { user } = mount(Page);
    await user.click(within(await found(row)).getByRole('button', { name: button }));
    const dialog = screen.getByRole('dialog');
    if (reason !== null) await user.type(within(dialog).getByRole('textbox'), reason);
    await user.click(within(dialog).getByRole('button', { name: button }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent(refusal);
    expect(fake.commandNames()).toEqual([list, action]);
  });
});

describe('audit log', () => {
  const ENTRIES = [
    { id: 'd1', actor: 'ali', action: 'member_ban', target: 'kurbaga', reason: 'spam', at: AT },
    { id: 'd2', actor: 'ali', action: 'member_rank', target: 'veli → moderator', reason: '', at: AT },
    { id: 'd3', actor: 'ayse', action: 'channel_update', target: 'genel>sohbet', reason: '', at: '' },
    { id: 'd4', actor: 'ayse', action: 'server_update', target: 'icon_set', reason: '', at: '' },
    { id: 'd5', actor: 'ayse', action: 'gelecek_eylem', target: 'x', reason: '', at: '' },
    { id: 'd6', actor: 'ayse', action: 'role_create', target: '', reason: '', at: 'bozuk' },
  ];

  it.each([
    ['d1', 'member_ban', 'ali yasakladı kurbaga', 'kurbaga', `spam · ${SHOWN}`],
    ['d2', 'member_rank', 'ali kademeyi değiştirdi veli → Moderatör', 'veli → Moderatör', SHOWN],
    ['d3', 'channel_update', 'ayse kanalı yeniden adlandırdı genel → sohbet', 'genel → sohbet', null],
    ['d4', 'server_update', 'ayse sunucuyu düzenledi simge yüklendi', 'simge yüklendi', null],
    ['d5', 'gelecek_eylem', 'ayse x', 'x', null],
    ['d6', 'role_create', 'ayse rol açtı', null, null],
  ])('%s (%s) reads %j', async (id, action, sentence, target, meta) => {
    fake.answer('denetim_kaydi', json(ENTRIES));
    mount(AuditPage);
    const index = ENTRIES.findIndex((e) => e.id === id);
    const row = await found('[data-eylem-kodu]', index);
    expect(row).toHaveAttribute('data-eylem-kodu', action);
    expect(row.querySelector('.denetim-cumlesi')!.textContent).toBe(sentence);
    expect(row.querySelector('b')).toHaveTextContent(ENTRIES[index]!.actor);
    if (target === null) expect(row.querySelector('i')).toBeNull();
    else expect(row.querySelector('i')!.textContent).toBe(target);
    const line = row.querySelector('.sunucu-liste-alti');
    if (meta === null) expect(line).toBeNull();
    else expect(line!.textContent).toBe(meta);
  });
});
