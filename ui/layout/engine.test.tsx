import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogHost } from '../dialogs/DialogHost';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { envelope, errorEnvelope } from '../testing/envelopes';
import { giveHitTesting, giveWorkAreaSize } from '../testing/work-area';
import {
  Panel,
  PanelBasligi,
  YerlesimKabi,
  bringForward,
  closeSettings,
  isWide,
  openChannelByClick,
  openSettings,
} from './index';

const KEY = 'pelmaris-yerlesim';
const DEFAULT_ORTA = '{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"}';
const stored = () => window.localStorage.getItem(KEY);
const storedModel = () => JSON.parse(stored() ?? 'null') as Record<string, unknown>;
const storeModel = (gizli: string[], orta = DEFAULT_ORTA) =>
  window.localStorage.setItem(KEY, `{"sol":220,"sag":220,"orta":${orta},"gizli":${JSON.stringify(gizli)}}`);

let width = 1200;
let undoHitTesting: () => void;
let fake: FakeBridge;

function Fixture({ onRow = () => {} }: { onRow?: () => void }) {
  return (
    <>
      <YerlesimKabi>
        <Panel panel="kanallar" as="aside" data-siralanabilir="">
          <button className="pm-liste" data-kanal="c0" data-ad="serbest" data-tur="text">serbest</button>
          <div data-kategori-basligi="k1" data-ad="Genel">
            <button type="button">GENEL</button>
            <button type="button" className="kategori-eylem">+</button>
          </div>
          <button className="pm-liste" data-kanal="c1" data-ad="sohbet" data-tur="text" data-secili="" onClick={onRow}>
            sohbet
          </button>
          <button className="pm-liste" data-kanal="v1" data-ad="oda" data-tur="voice">oda</button>
          <div data-kategori-basligi="k2" data-ad="Oyun">
            <button type="button">OYUN</button>
          </div>
          <button className="pm-liste" data-kanal="c2" data-ad="oyun" data-tur="text" onClick={onRow}>oyun</button>
          <button className="pm-liste" data-kanal="d1" data-ad="ali" data-tur="dm">ali</button>
        </Panel>
        <Panel panel="ses" as="aside">
          <PanelBasligi panel="ses">Ses</PanelBasligi>
        </Panel>
        <Panel panel="mesajlar">
          <PanelBasligi panel="mesajlar">Sohbet</PanelBasligi>
        </Panel>
        <Panel panel="bos">bos</Panel>
        <Panel panel="uyeler" as="aside">uyeler</Panel>
        <Panel panel="ayarlar">ayarlar</Panel>
      </YerlesimKabi>
      <DialogHost baseUrl="https://example.test" />
    </>
  );
}

const container = () => document.querySelector<HTMLElement>('.yerlesim')!;
const panel = (id: string) => document.querySelector<HTMLElement>(`.yerlesim > [data-panel="${id}"]`)!;
const splitter = (yol: string) => document.querySelector<HTMLElement>(`.yerlesim > .ayirici[data-yol="${yol}"]`);
const row = (id: string) => document.querySelector<HTMLElement>(`[data-kanal="${id}"]`)!;
const handle = (id: string) => panel(id).querySelector<HTMLElement>('.panel-tutamac')!;
const box = (el: HTMLElement) => [el.style.left, el.style.top, el.style.width, el.style.height].map((v) => parseFloat(v));

function pointer(target: EventTarget, type: string, x: number, y: number, button = 0): MouseEvent {
  const e = new MouseEvent(type, { clientX: x, clientY: y, button, bubbles: true, cancelable: true });
  act(() => {
    target.dispatchEvent(e);
  });
  return e;
}

/** Press on `el`, move through `path` on the window, release at the last point. */
function drag(el: HTMLElement, from: [number, number], ...path: [number, number][]): void {
  pointer(el, 'pointerdown', ...from);
  for (const p of path) pointer(window, 'pointermove', ...p);
  const last = path[path.length - 1] ?? from;
  pointer(window, 'pointerup', ...last);
}

// Rows of the channel list stacked 30 px apart from y = 100, 24 px high.
function stackRows(): void {
  const items = document.querySelectorAll<HTMLElement>('[data-kategori-basligi], .pm-liste[data-kanal]');
  items.forEach((el, i) => {
    el.getBoundingClientRect = () => new DOMRect(10, 100 + 30 * i, 200, 24);
  });
}

beforeEach(() => {
  width = 1200;
  giveWorkAreaSize(() => width, 800);
  undoHitTesting = giveHitTesting();
  fake = new FakeBridge();
  fake.answer('yerlesim_yaz', envelope(6)).answer('select_channel', envelope(8));
  installBridge(fake);
});

afterEach(() => {
  installBridge(null);
  undoHitTesting();
  vi.useRealTimers();
});

describe('laying out', () => {
  it('places the default layout and builds the splitters', () => {
    render(<Fixture />);
    expect(box(panel('kanallar'))).toEqual([0, 0, 220, 800]);
    expect(box(panel('ses'))).toEqual([228, 0, 744, 333]);
    expect(box(panel('mesajlar'))).toEqual([228, 341, 744, 459]);
    expect(box(panel('uyeler'))).toEqual([980, 0, 220, 800]);
    expect(panel('bos')).not.toBeVisible();
    expect(panel('ayarlar')).not.toBeVisible();
    expect(container().getAttribute('data-gizli')).toBe('');

    const separators = screen.getAllByRole('separator', { name: 'Boyutlandır' });
    expect(separators.map((s) => [s.dataset.yol, s.dataset.yon, s.getAttribute('aria-orientation'), s.getAttribute('aria-valuenow')])).toEqual([
      ['', 'yatay', 'vertical', '18'],
      ['b', 'yatay', 'vertical', '77'],
      ['ba', 'dikey', 'horizontal', '42'],
    ]);
    expect(box(splitter('ba')!)).toEqual([228, 333, 744, 8]);
    expect(separators.every((s) => s.tabIndex === 0)).toBe(true);
  });

  it.each([
    ['nothing stored', null],
    ['broken JSON', '{"sol":'],
    ['a duplicate in gizli', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":["ses","ses"]}'],
    ['sol below the minimum', '{"sol":100,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":[]}'],
  ])('restores the default from %s', (_n, text) => {
    if (text !== null) window.localStorage.setItem(KEY, text);
    render(<Fixture />);
    expect(box(panel('ses'))).toEqual([228, 0, 744, 333]);
    expect(box(panel('kanallar'))).toEqual([0, 0, 220, 800]);
  });

  it('restores a valid stored layout as it was', () => {
    window.localStorage.setItem(KEY, '{"sol":300,"sag":150,"orta":{"yon":"yatay","oran":0.5,"a":"mesajlar","b":"ses"},"gizli":[]}');
    render(<Fixture />);
    expect(box(panel('kanallar'))).toEqual([0, 0, 300, 800]);
    expect(box(panel('mesajlar'))).toEqual([308, 0, 363, 800]);
    expect(box(panel('ses'))).toEqual([679, 0, 363, 800]);
    expect(box(panel('uyeler'))).toEqual([1050, 0, 150, 800]);
  });

  it('works from the default when storage cannot be read or written', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    render(<Fixture />);
    expect(box(panel('ses'))).toEqual([228, 0, 744, 333]);
    fireEvent.click(screen.getAllByRole('button', { name: 'Arkaya at' })[0]!);
    expect(panel('ses')).not.toBeVisible();
    expect(box(panel('mesajlar'))).toEqual([228, 0, 744, 800]);
  });

  it('follows the container size through the resize observer', () => {
    const callbacks: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: () => void) {
          callbacks.push(cb);
        }
        observe() {}
        disconnect() {}
      },
    );
    render(<Fixture />);
    width = 1000;
    act(() => callbacks.forEach((cb) => cb()));
    expect(box(panel('uyeler'))).toEqual([780, 0, 220, 800]);
    vi.unstubAllGlobals();
  });

  it('reads the stored layout again when the container is mounted anew', () => {
    const first = render(<Fixture />);
    fireEvent.click(screen.getAllByRole('button', { name: 'Arkaya at' })[1]!);
    first.unmount();
    render(<Fixture />);
    expect(panel('mesajlar')).not.toBeVisible();
    expect(container().getAttribute('data-gizli')).toBe('mesajlar');
  });
});

describe('resizing with splitters', () => {
  it('stores the clamped pixel width once, at the end of the drag', () => {
    render(<Fixture />);
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    pointer(splitter('')!, 'pointerdown', 224, 300);
    expect(container().getAttribute('data-boyutlaniyor')).toBe('yatay');
    pointer(window, 'pointermove', 304, 300);
    expect(box(panel('kanallar'))).toEqual([0, 0, 300, 800]);
    pointer(window, 'pointermove', 20, 300);
    expect(box(panel('kanallar'))).toEqual([0, 0, 120, 800]);
    expect(writes).not.toHaveBeenCalled();
    pointer(window, 'pointerup', 20, 300);
    expect(writes).toHaveBeenCalledTimes(1);
    expect(storedModel().sol).toBe(120);
    expect(container().hasAttribute('data-boyutlaniyor')).toBe(false);
    // Listeners are gone: a later move changes nothing.
    pointer(window, 'pointermove', 400, 300);
    expect(box(panel('kanallar'))).toEqual([0, 0, 120, 800]);
  });

  it('keeps the size reached when the pointer is cancelled', () => {
    render(<Fixture />);
    pointer(splitter('b')!, 'pointerdown', 976, 300);
    pointer(window, 'pointermove', 880, 300);
    pointer(window, 'pointercancel', 880, 300);
    expect(storedModel().sag).toBe(316);
    expect(splitter('b')!.getAttribute('aria-valuenow')).toBe('67');
  });

  it('ignores other buttons than the primary one', () => {
    render(<Fixture />);
    pointer(splitter('')!, 'pointerdown', 224, 300, 2);
    pointer(window, 'pointermove', 304, 300);
    expect(box(panel('kanallar'))).toEqual([0, 0, 220, 800]);
  });

  it.each([
    ['ba', 'ArrowDown', true, [228, 0, 744, 349]],
    ['ba', 'ArrowUp', true, [228, 0, 744, 317]],
    ['ba', 'ArrowLeft', false, [228, 0, 744, 333]],
    ['', 'ArrowRight', true, [244, 0, 728, 333]],
    ['', 'ArrowDown', false, [228, 0, 744, 333]],
  ])('splitter %j with %s moves 16 px along its own direction only', (yol, key, moves, sesBox) => {
    render(<Fixture />);
    const handled = !fireEvent.keyDown(splitter(yol)!, { key });
    expect(handled).toBe(moves);
    expect(box(panel('ses'))).toEqual(sesBox);
    expect(stored() !== null).toBe(moves);
  });
});

describe('moving panels', () => {
  it('drops ses below mesajlar with a preview while dragging', () => {
    render(<Fixture />);
    pointer(handle('ses'), 'pointerdown', 300, 10);
    pointer(window, 'pointermove', 300, 14);
    expect(container().hasAttribute('data-tasiniyor')).toBe(true);
    expect(panel('ses').hasAttribute('data-kaynak')).toBe(true);
    pointer(window, 'pointermove', 500, 780);
    const preview = document.querySelector<HTMLElement>('.birakma-onizleme')!;
    expect(preview.dataset.bolge).toBe('alt');
    expect(box(preview)).toEqual([228, 570, 744, 230]);
    expect(preview.hidden).toBe(false);
    // Over its own panel there is no target.
    pointer(window, 'pointermove', 500, 100);
    expect(preview.hidden).toBe(true);
    pointer(window, 'pointermove', 500, 780);
    pointer(window, 'pointerup', 500, 780);

    expect(storedModel().orta).toEqual({ yon: 'dikey', oran: 0.5, a: 'mesajlar', b: 'ses' });
    expect(box(panel('mesajlar'))).toEqual([228, 0, 744, 396]);
    expect(document.querySelector('.birakma-onizleme')).toBeNull();
    expect(container().hasAttribute('data-tasiniyor')).toBe(false);
    expect(panel('ses').hasAttribute('data-kaynak')).toBe(false);
  });

  it('swaps the panels on a centre drop', () => {
    render(<Fixture />);
    drag(handle('mesajlar'), [300, 350], [300, 360], [600, 160]);
    expect(storedModel().orta).toEqual({ yon: 'dikey', oran: 0.42, a: 'mesajlar', b: 'ses' });
  });

  it('has no target while the other panel is hidden', () => {
    storeModel(['mesajlar']);
    render(<Fixture />);
    drag(handle('ses'), [300, 10], [500, 700]);
    expect(storedModel().orta).toEqual(JSON.parse(DEFAULT_ORTA));
    expect(box(panel('ses'))).toEqual([228, 0, 744, 800]);
  });

  it('does nothing for a press that moves less than 4 px', () => {
    render(<Fixture />);
    drag(handle('ses'), [300, 10], [302, 12], [300, 13]);
    expect(container().hasAttribute('data-tasiniyor')).toBe(false);
    expect(stored()).toBeNull();
  });

  it('Escape ends the drag without a drop', () => {
    render(<Fixture />);
    pointer(handle('ses'), 'pointerdown', 300, 10);
    pointer(window, 'pointermove', 500, 780);
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(escape);
    });
    expect(escape.defaultPrevented).toBe(true);
    expect(document.querySelector('.birakma-onizleme')).toBeNull();
    pointer(window, 'pointerup', 500, 780);
    expect(stored()).toBeNull();
  });

  it('unmounting the container ends a drag under way without a drop', () => {
    const first = render(<Fixture />);
    pointer(handle('ses'), 'pointerdown', 300, 10);
    pointer(window, 'pointermove', 500, 780);
    first.unmount();
    render(<Fixture />);
    pointer(window, 'pointermove', 500, 780);
    pointer(window, 'pointerup', 500, 780);
    expect(stored()).toBeNull();
    expect(document.querySelector('.birakma-onizleme')).toBeNull();
    expect(box(panel('ses'))).toEqual([228, 0, 744, 333]);
  });

  it('moves with the arrow keys only towards a panel that lies ahead', () => {
    render(<Fixture />);
    expect(fireEvent.keyDown(handle('ses'), { key: 'ArrowUp' })).toBe(true);
    expect(fireEvent.keyDown(handle('ses'), { key: 'ArrowRight' })).toBe(true);
    expect(stored()).toBeNull();
    expect(fireEvent.keyDown(handle('ses'), { key: 'ArrowDown' })).toBe(false);
    expect(storedModel().orta).toEqual({ yon: 'dikey', oran: 0.42, a: 'mesajlar', b: 'ses' });
    expect(box(panel('mesajlar'))[1]).toBe(0);
  });

  it('sends panels back, showing the placeholder when both are hidden', () => {
    render(<Fixture />);
    const [sesBack, mesajlarBack] = screen.getAllByRole('button', { name: 'Arkaya at' });
    fireEvent.click(sesBack!);
    expect(container().getAttribute('data-gizli')).toBe('ses');
    expect(splitter('ba')).toBeNull();
    expect(box(panel('mesajlar'))).toEqual([228, 0, 744, 800]);
    fireEvent.click(mesajlarBack!);
    expect(panel('bos')).toBeVisible();
    expect(box(panel('bos'))).toEqual([228, 0, 744, 800]);
    expect(storedModel().gizli).toEqual(['ses', 'mesajlar']);
  });

  it('the handle carries its label', () => {
    render(<Fixture />);
    expect(screen.getAllByRole('button', { name: /^Paneli taşı/ })).toHaveLength(2);
  });
});

describe('dragging channels onto panels', () => {
  it('a drop on the placeholder shows that channel panel alone and selects the channel', async () => {
    storeModel(['ses', 'mesajlar']);
    const onRow = vi.fn();
    render(<Fixture onRow={onRow} />);
    pointer(row('c2'), 'pointerdown', 50, 262);
    pointer(window, 'pointermove', 600, 400);
    const label = document.querySelector<HTMLElement>('.surukleme-etiketi')!;
    expect(label.textContent).toBe('oyun');
    expect([label.style.left, label.style.top]).toEqual(['614px', '410px']);
    const preview = document.querySelector<HTMLElement>('.birakma-onizleme')!;
    expect(preview.dataset.bolge).toBe('orta');
    expect(box(preview)).toEqual([228, 0, 744, 800]);
    pointer(window, 'pointerup', 600, 400);

    expect(document.querySelector('.surukleme-etiketi')).toBeNull();
    expect(panel('bos')).not.toBeVisible();
    expect(box(panel('mesajlar'))).toEqual([228, 0, 744, 800]);
    expect(storedModel().gizli).toEqual(['ses']);
    await waitFor(() => expect(fake.callsOf('select_channel')).toHaveLength(1));
    expect(fake.callsOf('select_channel')[0]!.args).toEqual({ channelId: 'c2' });
  });

  it('a drop on an edge of the other panel splits the screen', async () => {
    storeModel(['ses']);
    render(<Fixture />);
    drag(row('v1'), [50, 202], [952, 400]);
    expect(storedModel()).toEqual({ sol: 220, sag: 220, orta: { yon: 'yatay', oran: 0.5, a: 'mesajlar', b: 'ses' }, gizli: [] });
    expect(box(panel('ses'))).toEqual([604, 0, 368, 800]);
    await waitFor(() => expect(fake.callsOf('select_channel')[0]?.args).toEqual({ channelId: 'v1' }));
  });

  it('swallows the click that follows a drag, and only that one', () => {
    vi.useFakeTimers();
    const onRow = vi.fn();
    render(<Fixture onRow={onRow} />);
    stackRows();
    drag(row('c1'), [50, 172], [50, 180]);
    fireEvent.click(row('c1'));
    expect(onRow).not.toHaveBeenCalled();
    act(() => vi.runAllTimers());
    fireEvent.click(row('c1'));
    expect(onRow).toHaveBeenCalledTimes(1);
  });

  it('a press that moves less than 4 px stays an ordinary click', () => {
    const onRow = vi.fn();
    render(<Fixture onRow={onRow} />);
    drag(row('c2'), [50, 262], [52, 264]);
    expect(container().hasAttribute('data-tasiniyor')).toBe(false);
    fireEvent.click(row('c2'));
    expect(onRow).toHaveBeenCalledTimes(1);
    expect(stored()).toBeNull();
  });

  it('logs a failed selection after a drop', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer('select_channel', errorEnvelope({ code: 1, message: 'kanal yok' }));
    storeModel(['ses', 'mesajlar']);
    render(<Fixture />);
    drag(row('c2'), [50, 262], [600, 400]);
    await waitFor(() => expect(logged).toHaveBeenCalledWith('[yerlesim] kanal secilemedi:', expect.anything()));
  });
});

describe('reordering the channel list', () => {
  it('moves a channel above a category and sends the new order', async () => {
    render(<Fixture />);
    stackRows();
    pointer(row('c2'), 'pointerdown', 50, 262);
    pointer(window, 'pointermove', 50, 120);
    const line = document.querySelector<HTMLElement>('.sira-cizgisi')!;
    expect(line.hidden).toBe(false);
    expect([line.style.top, line.style.left, line.style.width]).toEqual(['128px', '10px', '200px']);
    expect(document.querySelector<HTMLElement>('.birakma-onizleme')!.hidden).toBe(true);
    pointer(window, 'pointerup', 50, 120);
    expect(line.hidden).toBe(true);
    await waitFor(() => expect(fake.callsOf('yerlesim_yaz')).toHaveLength(1));
    expect(fake.callsOf('yerlesim_yaz')[0]!.args).toEqual({
      kategoriIds: ['k1', 'k2'],
      kanalIds: ['c0', 'c2', 'c1', 'v1'],
      kanalKategorileri: [null, null, 'k1', 'k1'],
    });
    expect(stored()).toBeNull();
  });

  it('moves a category with its channels', async () => {
    render(<Fixture />);
    stackRows();
    const header = document.querySelector<HTMLElement>('[data-kategori-basligi="k2"] button')!;
    pointer(header, 'pointerdown', 50, 232);
    pointer(window, 'pointermove', 50, 130);
    expect(header.parentElement!.hasAttribute('data-suruklenen')).toBe(true);
    expect(document.querySelector('.surukleme-etiketi')!.textContent).toBe('Oyun');
    pointer(window, 'pointerup', 50, 130);
    expect(header.parentElement!.hasAttribute('data-suruklenen')).toBe(false);
    await waitFor(() => expect(fake.callsOf('yerlesim_yaz')).toHaveLength(1));
    expect(fake.callsOf('yerlesim_yaz')[0]!.args).toEqual({
      kategoriIds: ['k2', 'k1'],
      kanalIds: ['c0', 'c2', 'c1', 'v1'],
      kanalKategorileri: [null, 'k2', 'k1', 'k1'],
    });
  });

  it.each([
    ['a channel dropped where it was', 'c1', 172, 180],
    ['a category dropped where it was', 'k2', 232, 236],
  ])('%s sends nothing', async (_n, item, from, to) => {
    render(<Fixture />);
    stackRows();
    const el = item.startsWith('k') ? document.querySelector<HTMLElement>(`[data-kategori-basligi="${item}"] button`)! : row(item);
    drag(el, [50, from], [50, to]);
    await act(async () => {});
    expect(fake.callsOf('yerlesim_yaz')).toHaveLength(0);
  });

  it('a direct message is never reordered, and a panel that is not sortable reorders nothing', async () => {
    render(<Fixture />);
    stackRows();
    pointer(row('d1'), 'pointerdown', 50, 292);
    pointer(window, 'pointermove', 50, 120);
    expect(document.querySelector<HTMLElement>('.sira-cizgisi')?.hidden ?? true).toBe(true);
    pointer(window, 'pointerup', 50, 120);
    panel('kanallar').removeAttribute('data-siralanabilir');
    drag(row('c2'), [50, 262], [50, 120]);
    await act(async () => {});
    expect(fake.callsOf('yerlesim_yaz')).toHaveLength(0);
    expect(fake.callsOf('select_channel')).toHaveLength(0);
  });

  it('the action buttons of a header do not start a drag', () => {
    render(<Fixture />);
    stackRows();
    drag(document.querySelector<HTMLElement>('.kategori-eylem')!, [50, 142], [50, 300]);
    expect(document.querySelector('[data-suruklenen]')).toBeNull();
    expect(fake.callsOf('yerlesim_yaz')).toHaveLength(0);
  });

  it('a refused order opens the error dialog', async () => {
    fake.answer('yerlesim_yaz', errorEnvelope({ code: 5, message: 'Yetkin yok' }));
    render(<Fixture />);
    stackRows();
    drag(row('c2'), [50, 262], [50, 120]);
    expect(await screen.findByText('Yetkin yok')).toBeInTheDocument();
  });
});

describe('settings overlay and opening channels', () => {
  it('covers the middle while settings are open and brings the middle splitters back after', () => {
    render(<Fixture />);
    const closed = vi.fn();
    panel('ayarlar').addEventListener('ayarlar-kapandi', closed);
    act(() => openSettings());
    expect(panel('ses')).not.toBeVisible();
    expect(panel('mesajlar')).not.toBeVisible();
    expect(panel('ayarlar')).toBeVisible();
    expect(box(panel('ayarlar'))).toEqual([228, 0, 744, 800]);
    expect(container().hasAttribute('data-ayarlar')).toBe(true);
    expect(splitter('ba')).toBeNull();
    expect(splitter('b')).not.toBeNull();

    act(() => closeSettings());
    expect(closed).toHaveBeenCalledTimes(1);
    expect(panel('ayarlar')).not.toBeVisible();
    expect(panel('ses')).toBeVisible();
    expect(splitter('ba')).not.toBeNull();
    act(() => closeSettings());
    expect(closed).toHaveBeenCalledTimes(1);
  });

  it('a shell mounted after one that had settings open starts with them closed', () => {
    const first = render(<Fixture />);
    act(() => openSettings());
    first.unmount();
    render(<Fixture />);
    expect(panel('ayarlar')).not.toBeVisible();
    expect(panel('ses')).toBeVisible();
    expect(container().hasAttribute('data-ayarlar')).toBe(false);
  });

  it('a click on the open text channel hides its panel, a second shows it again', () => {
    render(<Fixture />);
    let select = true;
    act(() => {
      select = openChannelByClick('text', true, false);
    });
    expect(select).toBe(false);
    expect(panel('mesajlar')).not.toBeVisible();
    act(() => {
      select = openChannelByClick('text', true, false);
    });
    expect(select).toBe(false);
    expect(panel('mesajlar')).toBeVisible();
    expect(storedModel().gizli).toEqual(['ses']);
  });

  it('opening a channel closes the settings overlay', () => {
    render(<Fixture />);
    act(() => openSettings());
    let select = false;
    act(() => {
      select = openChannelByClick('voice', false, false);
    });
    expect(select).toBe(true);
    expect(container().hasAttribute('data-ayarlar')).toBe(false);
    expect(panel('ses')).toBeVisible();
  });

  it('a wide window brings a panel forward beside the other', () => {
    width = 1600;
    storeModel(['ses']);
    render(<Fixture />);
    expect(isWide()).toBe(true);
    act(() => bringForward('ses'));
    expect(storedModel()).toEqual({ sol: 220, sag: 220, orta: { yon: 'yatay', oran: 0.6, a: 'ses', b: 'mesajlar' }, gizli: [] });
    expect(box(panel('ses'))[3]).toBe(800);
  });
});
