// The interface used with the keyboard, in a real browser against the web host
// and the test chat server: every control the Tab key reaches shows a focus
// ring that stands out from what surrounds it in every theme; the focus comes
// back from the settings overlay and stays off the page's body when voice is
// left; the friends tabs follow the arrow keys; the microphone level carries its
// value; the rail's server buttons are named by the server's name; a message's
// options menu takes the menu keys and its dialogs give the focus back to it;
// and a held Enter on a channel row acts once.
import type { Locator, Page } from '@playwright/test';
import { expect, logIn, test, type WebHosts } from './fixtures';
import { Control } from './chat';
import type { TestServer } from './servers';
import { chooseLook, makeWorld, openServer, type Theme, type World } from './people';

// A fake microphone for the level meter and the voice room.
test.use({
  launchOptions: {
    executablePath: process.env.PELMARIS_CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
    ],
  },
});

/** What the focused element's ring is: its colour against what lies behind it, or why there is none. */
interface Ring {
  readonly what: string;
  readonly contrast: number;
  readonly fault: string | null;
}

/**
 * Reads the ring of the focused element from its computed style: an outline
 * (or, failing that, a box shadow with a spread, or a splitter's lit line) and
 * the backdrop it is drawn on, which is the parent's background for a ring
 * outside the element and the element's own for one inside it.
 */
function focusedRing(page: Page): Promise<Ring | null> {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!(element instanceof HTMLElement) || element === document.body) return null;
    type Rgba = [number, number, number, number];
    const parse = (text: string): Rgba | null => {
      const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text);
      return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : null;
    };
    const over = (top: Rgba, below: Rgba): Rgba => {
      const a = top[3];
      return [top[0] * a + below[0] * (1 - a), top[1] * a + below[1] * (1 - a), top[2] * a + below[2] * (1 - a), 1];
    };
    const backdrop = (from: Element | null): Rgba => {
      const layers: Rgba[] = [];
      for (let e = from; e; e = e.parentElement) {
        const colour = parse(getComputedStyle(e).backgroundColor);
        if (colour && colour[3] > 0) {
          layers.push(colour);
          if (colour[3] >= 1) break;
        }
      }
      return layers.reduceRight<Rgba>((below, top) => over(top, below), [255, 255, 255, 1]);
    };
    const luminance = ([r, g, b]: Rgba) => {
      const f = (c: number) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const contrast = (a: Rgba, b: Rgba) => {
      const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
      return (x! + 0.05) / (y! + 0.05);
    };
    const style = getComputedStyle(element);
    const what = `${element.tagName.toLowerCase()}${element.className ? '.' + String(element.className).split(' ').join('.') : ''} "${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().slice(0, 30)}"`;
    if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1) {
      const colour = parse(style.outlineColor);
      if (!colour) return { what, contrast: 0, fault: `unreadable outline colour ${style.outlineColor}` };
      const behind = backdrop(parseFloat(style.outlineOffset) >= 0 ? element.parentElement : element);
      return { what, contrast: contrast(over(colour, behind), behind), fault: null };
    }
    const shadow = /(rgba?\([^)]*\))\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+([\d.]+)px(\s+inset)?/.exec(style.boxShadow);
    if (shadow && Number(shadow[5]) >= 1) {
      const behind = backdrop(shadow[6] ? element : element.parentElement);
      return { what, contrast: contrast(over(parse(shadow[1]!)!, behind), behind), fault: null };
    }
    // A splitter lights its line (an ::after bar at least 2 px thick) instead.
    const line = getComputedStyle(element, '::after');
    const lit = parse(line.backgroundColor);
    if (line.content !== 'none' && lit && lit[3] > 0 && Math.min(parseFloat(line.width), parseFloat(line.height)) >= 2) {
      const behind = backdrop(element.parentElement);
      return { what, contrast: contrast(over(lit, behind), behind), fault: null };
    }
    return { what, contrast: 0, fault: 'no outline, box shadow or lit line' };
  });
}

/** The ring as a fault, when it falls short. */
function weakRing(ring: Ring | null, screen: string): string[] {
  if (!ring) return [`${screen}: the focus is on the body`];
  return ring.fault || ring.contrast < 3 ? [`${screen}: ${ring.what}: ${ring.fault ?? `contrast ${ring.contrast.toFixed(2)}`}`] : [];
}

/** Tabs through the whole page once, returning every focused element's ring that falls short. */
async function weakRings(page: Page, screen: string, atLeast = 6): Promise<string[]> {
  const seen = new Set<string>();
  const weak: string[] = [];
  await page.locator('body').evaluate((body) => {
    (document.activeElement as HTMLElement | null)?.blur();
    body.focus();
  });
  for (let step = 0; step < 200; step += 1) {
    await page.keyboard.press('Tab');
    const ring = await focusedRing(page);
    if (!ring) continue;
    const key = await page.evaluate(() => {
      const e = document.activeElement!;
      const path: number[] = [];
      for (let n: Element | null = e; n?.parentElement; n = n.parentElement) path.push(Array.from(n.parentElement.children).indexOf(n));
      return path.join('/');
    });
    if (seen.has(key)) break;
    seen.add(key);
    weak.push(...weakRing(ring, screen));
  }
  expect(seen.size, `${screen}: elements reached with Tab`).toBeGreaterThanOrEqual(atLeast);
  return weak;
}

/** A theme with, where given, the compact density or an accent other than the default. */
interface Look {
  readonly theme: Theme;
  readonly compact?: boolean;
  readonly accent?: string;
}

const lookName = ({ theme, compact, accent }: Look) => [theme, compact ? 'compact' : '', accent ?? ''].filter(Boolean).join('-');

async function reloadAs(page: Page, { theme, compact, accent }: Look): Promise<void> {
  await chooseLook(page, theme, 'tr');
  const record = { tema: theme, ...(compact ? { yogunluk: 'siki' } : {}), ...(accent ? { vurgu: accent } : {}) };
  await page.evaluate((text) => localStorage.setItem('pelmaris-gorunum', text), JSON.stringify(record));
  await page.reload();
  await expect(page.locator('html')).toHaveAttribute('data-tema', theme);
  await expect(page.getByRole('main')).toBeVisible();
}

/** Makes a world under `label`, starts a web host and logs its owner in. */
async function enter(page: Page, webHosts: WebHosts, testServer: TestServer, label: string): Promise<World> {
  const world = await makeWorld(testServer, label);
  const host = await webHosts.launch();
  await page.goto(host.url);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await logIn(page, world.owner);
  return world;
}

const memberRow = (page: Page) => page.locator('[data-yuva="uye-listesi"] [data-uye]:not([data-ben])');

test('every control reached with Tab shows a focus ring of at least 3:1 in every theme', async ({ page, webHosts, testServer }) => {
  await enter(page, webHosts, testServer, 'halka');

  const looks: Look[] = [
    { theme: 'bataklik' },
    { theme: 'gece' },
    { theme: 'acik' },
    { theme: 'bataklik', compact: true },
    // The accent whose colour stands least apart from the swamp theme's surfaces.
    { theme: 'bataklik', accent: 'mor' },
  ];
  const weak: string[] = [];
  for (const chosen of looks) {
    const look = lookName(chosen);
    await reloadAs(page, chosen);

    await openServer(page);
    weak.push(...(await weakRings(page, `server, ${look}`)));
    // The member row the complaint was about, focused right after the keyboard was used.
    await memberRow(page).focus();
    await expect(memberRow(page)).toBeFocused();
    expect(await memberRow(page).evaluate((row) => row.matches(':focus-visible'))).toBe(true);
    const ring = await focusedRing(page);
    expect(ring?.fault ?? null, `member row, ${look}`).toBeNull();
    expect(ring!.contrast, `member row, ${look}`).toBeGreaterThanOrEqual(3);
    const box = (await memberRow(page).boundingBox())!;
    await page.screenshot({
      path: test.info().outputPath(`member-row-${look}.png`),
      clip: { x: box.x - 12, y: box.y - 12, width: box.width + 24, height: box.height + 24 },
    });

    const channelRow = page.locator('[data-kanal][data-tur="text"]');
    await channelRow.focus();
    await page.locator('[data-panel="kanallar"]').screenshot({ path: test.info().outputPath(`channel-row-${look}.png`) });

    // A member's context menu, walked with the arrow keys.
    await memberRow(page).click({ button: 'right' });
    const menuItems = page.getByRole('menu').getByRole('menuitem');
    await expect(menuItems.first()).toBeFocused();
    for (let i = 1; i < Math.min(await menuItems.count(), 4); i += 1) {
      await page.keyboard.press('ArrowDown');
      weak.push(...weakRing(await focusedRing(page), `menu, ${look}`));
    }
    await page.getByRole('menu').screenshot({ path: test.info().outputPath(`menu-${look}.png`) });
    await page.keyboard.press('Escape');

    // The emoji picker opened from the keyboard: its search field, then what Tab reaches inside it.
    await page.locator('[data-eylem="emoji"]').focus();
    await page.keyboard.press('Enter');
    const picker = page.locator('.emoji-secici');
    await expect(picker.locator('.emoji-arama')).toBeFocused();
    weak.push(...weakRing(await focusedRing(page), `emoji picker, ${look}`));
    for (let i = 0; i < 6 && (await picker.locator(':focus').count()) > 0; i += 1) {
      await page.keyboard.press('Tab');
      if ((await picker.locator(':focus').count()) > 0) weak.push(...weakRing(await focusedRing(page), `emoji picker, ${look}`));
    }
    await page.keyboard.press('Escape');
    await expect(picker).toHaveCount(0);

    await page.locator('.ana-dugme').click();
    await page.locator('[data-arkadaslar]').click();
    await expect(page.locator('[data-yuva="arkadaslar-sayfasi"]')).toBeVisible();
    weak.push(...(await weakRings(page, `home, ${look}`)));

    await page.locator('[data-eylem="ayarlar"]').click();
    await expect(page.locator('[data-panel="ayarlar"]')).toBeVisible();
    weak.push(...(await weakRings(page, `settings, ${look}`)));
    await page.keyboard.press('Escape');

    // A dialog keeps the focus inside: the walk goes round its controls.
    await page.locator('[data-eylem="sunucu-kur"]').click();
    await expect(page.getByRole('dialog')).toBeVisible();
    weak.push(...(await weakRings(page, `dialog, ${look}`, 2)));
    await expect(page.getByRole('dialog').locator(':focus')).toHaveCount(1);
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
  }
  expect(weak).toEqual([]);
});

test('closing settings with Escape gives the focus back to the control that opened them', async ({ page, webHosts, testServer }) => {
  await enter(page, webHosts, testServer, 'ayar');
  await openServer(page);
  const panel = page.locator('[data-panel="ayarlar"]');
  // Opens the settings from a control with the keyboard; the keys after it go to the settings
  // only once the focus has moved into them.
  const openFrom = async (control: Locator) => {
    await control.focus();
    await page.keyboard.press('Enter');
    await expect(panel).toBeVisible();
    await expect(panel.getByRole('button', { name: 'Kapat' }).first()).toBeFocused();
  };

  // From the rail's settings button.
  const settingsButton = page.locator('[data-eylem="ayarlar"]');
  await openFrom(settingsButton);
  await page.keyboard.press('Escape');
  await expect(panel).toBeHidden();
  await expect(settingsButton).toBeFocused();

  // From the server's settings entry in the channel panel's head.
  const serverSettings = page.locator('[data-sunucu-ayarlari]');
  await openFrom(serverSettings);
  await expect(panel).toHaveAttribute('data-kip', 'sunucu');
  await page.keyboard.press('Escape');
  await expect(panel).toBeHidden();
  await expect(serverSettings).toBeFocused();

  // Closed with its own close button: the focus does not stay in the hidden panel.
  await openFrom(settingsButton);
  await page.keyboard.press('Enter');
  await expect(panel).toBeHidden();
  await expect(settingsButton).toBeFocused();

  // From my own profile card's "edit profile": the card is gone when the settings close, so the
  // focus goes back to the member row the card was opened on.
  const myRow = page.locator('[data-yuva="uye-listesi"] [data-uye][data-ben]');
  await myRow.focus();
  await page.keyboard.press('Enter');
  const edit = page.locator('[data-eylem="profil-duzenle"]');
  await expect(edit).toBeVisible();
  await openFrom(edit);
  await page.keyboard.press('Escape');
  await expect(panel).toBeHidden();
  await expect(myRow).toBeFocused();
});

test('leaving voice puts the focus on the voice channel, or on the current settings category in its place', async ({ page, webHosts, testServer }) => {
  await enter(page, webHosts, testServer, 'ses');
  await openServer(page);
  const voiceChannel = page.locator('[data-kanal][data-tur="voice"]');
  const inRoom = page.locator('[data-kanal][data-tur="voice"][data-odada]');

  // With the voice stage's leave button.
  await voiceChannel.click();
  await expect(inRoom).toHaveCount(1);
  const stageLeave = page.locator('[data-panel="ses"] [data-eylem="ayril"]');
  await stageLeave.focus();
  await page.keyboard.press('Enter');
  await expect(inRoom).toHaveCount(0);
  await expect(voiceChannel).toBeFocused();

  // With the voice bar's, shown while the voice panel is out of sight behind the settings.
  await voiceChannel.click();
  await expect(inRoom).toHaveCount(1);
  await page.locator('[data-eylem="ayarlar"]').click();
  const barLeave = page.locator('.ses-cubugu [data-eylem="ayril"]');
  await expect(barLeave).toBeVisible();
  await barLeave.focus();
  await page.keyboard.press('Enter');
  await expect(inRoom).toHaveCount(0);
  await expect(barLeave).toHaveCount(0);
  // The channel list stands behind the settings' categories meanwhile: the current one takes the focus.
  await expect(page.locator('[data-panel="kanallar"] [data-kategori][aria-current]')).toBeFocused();
});

test('the friends tabs move with the arrow keys, one tab stop for the row', async ({ page, webHosts, testServer }) => {
  await enter(page, webHosts, testServer, 'sekme');
  await page.locator('.ana-dugme').click();
  await page.locator('[data-arkadaslar]').click();
  const tabs = page.getByRole('tablist').getByRole('tab');
  await expect(tabs).toHaveCount(3);
  const tab = (id: string) => page.locator(`[role="tab"][data-sekme="${id}"]`);

  // Only the selected tab is in the tab order.
  await expect(tab('cevrimici')).toHaveAttribute('tabindex', '0');
  await expect(tab('tumu')).toHaveAttribute('tabindex', '-1');
  await expect(tab('bekleyen')).toHaveAttribute('tabindex', '-1');

  const steps: [key: string, lands: string][] = [
    ['ArrowRight', 'tumu'],
    ['ArrowRight', 'bekleyen'],
    ['ArrowRight', 'cevrimici'],
    ['ArrowLeft', 'bekleyen'],
    ['Home', 'cevrimici'],
    ['End', 'bekleyen'],
  ];
  await tab('cevrimici').focus();
  for (const [key, lands] of steps) {
    await page.keyboard.press(key);
    await expect(tab(lands), `${key} → ${lands}`).toBeFocused();
    await expect(tab(lands)).toHaveAttribute('aria-selected', 'true');
    await expect(tab(lands)).toHaveAttribute('tabindex', '0');
  }
  // The pending tab shows the stranger's request.
  await expect(page.locator('[data-yuva="arkadaslar-sayfasi"]')).toContainText('Yabanci Semender');
  // Tab leaves the row for the next control, Shift+Tab comes back to the selected tab.
  await page.keyboard.press('Tab');
  await expect(page.locator('[role="tab"]:focus')).toHaveCount(0);
  await page.keyboard.press('Shift+Tab');
  await expect(tab('bekleyen')).toBeFocused();
});

test('the microphone level meter carries its current value', async ({ page, webHosts, testServer }) => {
  await enter(page, webHosts, testServer, 'olcer');
  await page.locator('[data-eylem="ayarlar"]').click();
  await page.locator('[data-kategori="ses"]').click();
  const meter = page.getByRole('meter', { name: 'Mikrofon seviyesi' });
  await expect(meter).toBeVisible();
  await expect(page.locator('[data-panel="ayarlar"]')).toHaveAttribute('data-onizleme', 'acik');
  await expect(meter).toHaveAttribute('aria-valuemin', '0');
  await expect(meter).toHaveAttribute('aria-valuemax', '100');
  // The fake microphone beeps: the value follows the bar, and rises above nothing.
  await expect.poll(async () => Number(await meter.getAttribute('aria-valuenow'))).toBeGreaterThan(0);
  const { value, width } = await meter.evaluate((m) => ({
    value: Number(m.getAttribute('aria-valuenow')),
    width: parseFloat((m.firstElementChild as HTMLElement).style.width),
  }));
  expect(value).toBeGreaterThanOrEqual(0);
  expect(value).toBeLessThanOrEqual(100);
  expect(Number.isFinite(width)).toBe(true);
});

test('the server buttons of the rail are named by the server name', async ({ page, webHosts, testServer }) => {
  const world = await enter(page, webHosts, testServer, 'ad');
  await expect(page.getByRole('navigation').getByRole('button', { name: world.serverName, exact: true })).toHaveCount(1);
  await expect(page.getByRole('navigation').getByRole('button', { name: 'S', exact: true })).toHaveCount(0);
});

/** Opens the world's server with two messages from the friend; resolves with the first one's options button. */
async function withMessages(page: Page, testServer: TestServer, world: World): Promise<Locator> {
  await openServer(page);
  const channelId = (await page.locator('[data-kanal][data-tur="text"]').getAttribute('data-kanal'))!;
  const control = new Control(testServer);
  for (const content of ['ilk mesaj', 'ikinci mesaj']) {
    await control.send(world.friendUser, 'message_create_send', { channel_id: channelId, content });
  }
  const rows = page.locator('[data-mesaj-id]');
  await expect(rows).toHaveCount(2);
  return rows.first().getByRole('button', { name: 'Mesaj seçenekleri' });
}

test('a message\'s options menu follows the menu keys', async ({ page, webHosts, testServer }) => {
  const world = await enter(page, webHosts, testServer, 'menu');
  const options = await withMessages(page, testServer, world);
  const menu = page.getByRole('menu');
  const items = menu.getByRole('menuitem');
  const focusedItem = () => items.evaluateAll((all) => all.indexOf(document.activeElement as Element));
  const describeFocus = () =>
    page.evaluate(() => {
      const e = document.activeElement;
      return e && e !== document.body ? e.outerHTML.slice(0, 120) + (e.closest('[data-mesaj-id]')?.getAttribute('data-mesaj-id') ?? '') : 'body';
    });

  // Where Tab goes from the button when no menu is open.
  await options.focus();
  await page.keyboard.press('Tab');
  const afterOptions = await describeFocus();
  await options.focus();

  await page.keyboard.press('Enter');
  await expect(items.first()).toBeFocused();
  const last = (await items.count()) - 1;
  expect(last).toBeGreaterThanOrEqual(2);
  const steps: [key: string, lands: number][] = [
    ['ArrowDown', 1],
    ['ArrowUp', 0],
    ['ArrowUp', last],
    ['ArrowDown', 0],
    ['End', last],
    ['Home', 0],
  ];
  for (const [key, lands] of steps) {
    await page.keyboard.press(key);
    expect(await focusedItem(), `${key} → ${lands}`).toBe(lands);
  }
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await expect(options).toBeFocused();

  // Tab closes the menu and goes on from its button.
  await page.keyboard.press('Enter');
  await expect(items.first()).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(menu).toHaveCount(0);
  expect(await describeFocus()).toBe(afterOptions);
});

test('the report dialog opened from a message\'s menu gives the focus back to the menu button', async ({ page, webHosts, testServer }) => {
  const world = await enter(page, webHosts, testServer, 'bildir');
  const options = await withMessages(page, testServer, world);
  const report = page.getByRole('menu').locator('[data-eylem="bildir"]');
  await options.focus();
  await page.keyboard.press('Enter');
  await expect(report).toBeVisible();
  await report.focus();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('dialog', { name: 'Mesajı bildir' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await expect(options).toBeFocused();
});

test('a held Enter on a channel row toggles its panel once, not with every repeat', async ({ page, webHosts, testServer }) => {
  await enter(page, webHosts, testServer, 'basili');
  await openServer(page);
  // Counts every change of the panels on display.
  const container = page.locator('[data-gizli]').first();
  await container.evaluate((element) => {
    const seen = { changes: 0 };
    (window as unknown as { panelChanges: typeof seen }).panelChanges = seen;
    new MutationObserver((records) => {
      for (const record of records) if (element.getAttribute('data-gizli') !== record.oldValue) seen.changes += 1;
    }).observe(element, { attributes: true, attributeFilter: ['data-gizli'], attributeOldValue: true });
  });
  const changes = () => page.evaluate(() => (window as unknown as { panelChanges: { changes: number } }).panelChanges.changes);

  const row = page.locator('[data-kanal][data-tur="text"]');
  await row.focus();
  // The first press and then the key's repeats while it is held.
  for (let i = 0; i < 12; i += 1) await page.keyboard.down('Enter');
  await page.keyboard.up('Enter');
  await expect.poll(changes).toBe(1);
  await expect(container).toHaveAttribute('data-gizli', /mesajlar/);
  // The next press acts again.
  await page.keyboard.press('Enter');
  await expect.poll(changes).toBe(2);
  await expect(container).not.toHaveAttribute('data-gizli', /mesajlar/);
});
