// Layout at the default window (1200 × 760) and the smallest one (820 × 560),
// measured in a real browser: the emoji picker opens whole and usable however
// the chat panel stands, and the pages stay readable at the smallest window —
// no text under a button, no name squeezed away, no tab row that scrolls
// sideways, no date broken between its digits, an unread bar drawn whole.
import type { Locator, Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { api, Control } from './chat';
import { channelId, CLUB_SERVER, DEMO, demoUser, expect, openServer, serverId, TEAM_SERVER, test } from './demo';
import { boxes, brokenTokens, clipOf, settle, sidewaysScrollers, textUnderButtons, within } from './geometry';

const DEFAULT_WINDOW = { width: 1200, height: 760 };
const MINIMUM_WINDOW = { width: 820, height: 560 };
const LAYOUT_KEY = 'pelmaris-yerlesim';

/** A stored panel layout with the given middle arrangement and the default side widths. */
const layoutWith = (orta: object) => JSON.stringify({ sol: 220, sag: 220, orta, gizli: [] });

const pickerCases = [
  { name: 'the default window and layout', viewport: DEFAULT_WINDOW, layout: null },
  { name: 'the minimum window', viewport: MINIMUM_WINDOW, layout: null },
  {
    name: 'the chat panel moved above the voice panel and made short',
    viewport: DEFAULT_WINDOW,
    layout: layoutWith({ yon: 'dikey', oran: 0.25, a: 'mesajlar', b: 'ses' }),
  },
  {
    name: 'the chat panel moved beside the voice panel and made narrow, at the minimum window',
    viewport: MINIMUM_WINDOW,
    layout: layoutWith({ yon: 'yatay', oran: 0.2, a: 'mesajlar', b: 'ses' }),
  },
];

for (const { name, viewport, layout } of pickerCases) {
  test(`the emoji picker opens whole, its search field in view and focused, at ${name}`, async ({ browser, demoPages, demoServer }) => {
    const page = await demoPages.open(await demoUser(demoServer, DEMO.deniz), { browser, viewport, storage: layout ? { [LAYOUT_KEY]: layout } : {} });
    await openServer(page, TEAM_SERVER, 'genel');
    await page.getByRole('button', { name: tr.emojiDugmesi }).click();
    const picker = page.getByRole('dialog', { name: tr.emojiDugmesi });
    const search = picker.getByRole('searchbox', { name: tr.emojiAra });
    await expect(search).toBeFocused();

    const { box, visible, view } = await boxes(picker);
    expect(within(box, view), `picker ${JSON.stringify(box)} in the window ${JSON.stringify(view)}`).toBe(true);
    expect(within(box, visible), `picker ${JSON.stringify(box)} cut to ${JSON.stringify(visible)} by an ancestor`).toBe(true);

    // Nothing lies over the search field or the picker's corners.
    const hits = await page.evaluate(() => {
      const panel = document.querySelector('[role="dialog"].emoji-secici')!;
      const field = panel.querySelector('input[type="search"]')!;
      const centre = (r: DOMRect) => [r.left + r.width / 2, r.top + r.height / 2] as const;
      const p = panel.getBoundingClientRect();
      const inset = 12;
      const corners = [
        [p.left + inset, p.top + inset],
        [p.right - inset, p.top + inset],
        [p.left + inset, p.bottom - inset],
        [p.right - inset, p.bottom - inset],
      ];
      return {
        field: document.elementFromPoint(...centre(field.getBoundingClientRect())) === field,
        corners: corners.map(([x, y]) => panel.contains(document.elementFromPoint(x!, y!))),
      };
    });
    expect(hits).toEqual({ field: true, corners: [true, true, true, true] });

    // Still usable: a pick goes into the message field.
    await search.fill('kalp');
    const first = await picker.locator('[data-emoji]').first().getAttribute('data-emoji');
    await search.press('Enter');
    await expect(picker).toHaveCount(0);
    await expect(page.getByRole('textbox', { name: tr.mesajYaz })).toHaveValue(first!);
  });
}

/** Fails with every text under a button, and every sideways scroller, found under the root. */
async function expectReadable(root: Locator, where: string): Promise<void> {
  expect(await textUnderButtons(root), `text under a button: ${where}`).toEqual([]);
  expect(await sidewaysScrollers(root), `scrolls sideways: ${where}`).toEqual([]);
}

/** The names in these elements are shown whole (the demo's names are short enough for any row). */
async function expectWholeNames(names: Locator, where: string): Promise<void> {
  const cut = await names.evaluateAll((elements) =>
    elements.filter((element) => element.scrollWidth > element.clientWidth + 1).map((element) => element.textContent),
  );
  expect(cut, `names cut short: ${where}`).toEqual([]);
}

test('at the minimum window the friends page keeps its tabs in one view and every name and handle clear of the buttons', async ({
  browser,
  demoPages,
  demoServer,
}) => {
  // Ece online, so the online tab has a row too.
  await demoPages.open(await demoUser(demoServer, DEMO.ece), { browser, viewport: DEFAULT_WINDOW });
  const page = await demoPages.open(await demoUser(demoServer, DEMO.deniz), { browser, viewport: MINIMUM_WINDOW });
  await page.getByRole('navigation').getByRole('button', { name: tr.anaSayfa }).click();
  const friendsPage = page.locator('[data-yuva="arkadaslar-sayfasi"]');
  const panel = page.locator('[data-panel="mesajlar"]');
  const tabs = friendsPage.getByRole('tab');
  await expect(tabs).toHaveCount(3);
  for (const [label, rows] of [
    [tr.sekmeTumu, 2],
    [tr.sekmeBekleyen, 1],
    [tr.sekmeCevrimici, 1],
  ] as const) {
    await tabs.filter({ hasText: label }).click();
    await expect(friendsPage.locator('.arkadas')).toHaveCount(rows);
    await expectReadable(panel, `friends tab ${label}`);
    await expectWholeNames(friendsPage.locator('.arkadas-adi'), `friends tab ${label}`);
    // Every tab stands wholly in the panel's visible part.
    const panelBox = await clipOf(friendsPage.locator('[role="tablist"]'));
    for (const tab of await tabs.all()) {
      const { box } = await boxes(tab);
      expect(within(box, panelBox), `tab ${await tab.textContent()} inside the panel`).toBe(true);
    }
  }
  // The buttons of a row are its own still: the first friend's message button.
  await expect(friendsPage.locator('.arkadas').first().getByRole('button', { name: tr.mesajGonder })).toBeVisible();
});

/** Shows a page of the open settings overlay by its category's label. */
async function showSettingsPage(page: Page, label: string): Promise<Locator> {
  await page.locator('.ayar-kategorileri [data-kategori]', { hasText: new RegExp(`^${label}$`) }).click();
  const settings = page.locator('.ayar-cercevesi');
  await expect(settings.locator('.ayar-baslik')).toHaveText(label);
  return settings;
}

test('at the minimum window the settings pages, the ban list, the member list and its moderation dialogs keep text clear of the buttons and dates unbroken', async ({
  browser,
  demoPages,
  demoServer,
}) => {
  const deniz = await demoUser(demoServer, DEMO.deniz);
  const selin = await demoUser(demoServer, DEMO.selin);
  const page = await demoPages.open(deniz, { browser, viewport: MINIMUM_WINDOW });
  await openServer(page, CLUB_SERVER);
  const members = page.locator('[data-yuva="uye-listesi"]');
  await api(demoServer, deniz, 'POST', `/servers/${await serverId(page, CLUB_SERVER)}/bans`, { user_id: selin.id, reason: 'kurallara uymadı' });
  await expect(members.locator('[data-uye]')).toHaveCount(2);

  await page.locator('[data-panel="kanallar"] [data-sunucu-ayarlari]').click();
  const bans = await showSettingsPage(page, tr.katYasaklilar);
  const banRow = bans.locator('.sunucu-liste-satiri');
  await expect(banRow).toHaveCount(1);
  await expect(banRow.getByRole('button', { name: tr.yasagiKaldir })).toBeVisible();
  await expectReadable(bans, 'the ban list');
  expect(await brokenTokens(banRow, String.raw`\d[\d.:]*\d`), 'numbers broken over lines in the ban list').toEqual([]);
  await expectWholeNames(banRow.locator('.sunucu-liste-adi'), 'the ban list');

  for (const label of [tr.katGenel, tr.katRoller, tr.katSikayetler, tr.katDenetim]) {
    const settings = await showSettingsPage(page, label);
    await expectReadable(settings, `server settings ${label}`);
    expect(await brokenTokens(settings, String.raw`\d[\d.:]*\d`), `numbers broken over lines in ${label}`).toEqual([]);
  }
  await page.locator('[data-eylem="ayarlar-kapat"]').click();

  await openServer(page, TEAM_SERVER);
  await expect(members.locator('[data-uye]').first()).toBeVisible();
  await expectReadable(page.locator('[data-panel="uyeler"]'), 'the member list');

  // The moderation dialogs a member's menu opens.
  for (const action of [tr.modZamanAsimi, tr.modAt, tr.modYasakla]) {
    await members.locator('[data-uye]').filter({ hasText: 'Mert' }).click({ button: 'right' });
    await page.getByRole('menu').getByRole('menuitem', { name: action }).click();
    const dialog = page.getByRole('dialog');
    await expect(dialog).toBeVisible();
    await settle(page);
    await expectReadable(dialog, `the dialog of ${action}`);
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
  }

  await page.getByRole('navigation').getByRole('button', { name: tr.ayarlar }).click();
  for (const label of [tr.katProfil, tr.katSes, tr.katSesler, tr.katBildirimler, tr.katGorunum, tr.katDil, tr.katHesap]) {
    const settings = await showSettingsPage(page, label);
    await expectReadable(settings, `settings ${label}`);
  }
});

/** The unread bar of the channel row: its box, its corner radii, and the boxes it must stay within. */
async function unreadBar(row: Locator) {
  const panelBox = (await boxes(row.page().locator('[data-panel="kanallar"]'))).box;
  const clip = await clipOf(row);
  const bar = await row.evaluate((element) => {
    const style = getComputedStyle(element, '::before');
    const r = element.getBoundingClientRect();
    const left = r.left + element.clientLeft + parseFloat(style.left);
    const top = r.top + element.clientTop + r.height / 2 + parseFloat(style.marginTop);
    return {
      content: style.content,
      box: { left, top, right: left + parseFloat(style.width), bottom: top + parseFloat(style.height) },
      radii: [style.borderTopLeftRadius, style.borderTopRightRadius, style.borderBottomRightRadius, style.borderBottomLeftRadius],
    };
  });
  return { ...bar, panelBox, clip };
}

test('the unread bar of a channel is drawn whole inside the channel panel at the default and the minimum window', async ({
  browser,
  demoPages,
  demoServer,
}) => {
  const page = await demoPages.open(await demoUser(demoServer, DEMO.deniz), { browser, viewport: DEFAULT_WINDOW });
  await openServer(page, TEAM_SERVER, 'genel');
  const ece = await demoUser(demoServer, DEMO.ece);
  await new Control(demoServer).send(ece, 'message_create_send', { channel_id: await channelId(page, 'rastgele'), content: 'okunmamis bir mesaj' });
  const row = page.locator('[data-panel="kanallar"] [data-kanal][data-ad="rastgele"]');
  await expect(row).toHaveAttribute('data-okunmamis', '');

  for (const viewport of [DEFAULT_WINDOW, MINIMUM_WINDOW]) {
    await page.setViewportSize(viewport);
    const bar = await unreadBar(row);
    const where = `at ${viewport.width} × ${viewport.height}: ${JSON.stringify(bar)}`;
    expect(bar.content, where).not.toBe('none');
    // Inside what the panel and its lists show, clear of the panel's edge where it would read as cut.
    const inset = { left: bar.panelBox.left + 1, top: bar.panelBox.top + 1, right: bar.panelBox.right - 1, bottom: bar.panelBox.bottom - 1 };
    expect(within(bar.box, inset), where).toBe(true);
    expect(within(bar.box, bar.clip), where).toBe(true);
    // Rounded alike at both ends: the whole bar, not half of one.
    expect(new Set(bar.radii).size, where).toBe(1);
  }
});

/** A display name at the server's limit of 32 characters, without a place to break. */
const LONG_NAME = 'W'.repeat(32);
/** My own, as long, told apart from the other one. */
const MY_LONG_NAME = `M${'W'.repeat(31)}`;

/**
 * The box of `text` inside `root`, and the part of it that the boxes clipping it leave visible
 * (the text's own element included): the same when the text is drawn whole.
 */
async function drawnPart(root: Locator, text: string) {
  return root.evaluate((element, wanted) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.nodeValue!.indexOf(wanted);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + wanted.length);
      const r = range.getBoundingClientRect();
      const box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      const shown = { ...box };
      for (let e = node.parentElement; e; e = e.parentElement) {
        if (getComputedStyle(e).overflowX === 'visible') continue;
        const c = e.getBoundingClientRect();
        shown.left = Math.max(shown.left, c.left);
        shown.right = Math.min(shown.right, c.right);
      }
      return { box, shown };
    }
    return null;
  }, text);
}

/**
 * The name's element shortens it with an ellipsis (its text is wider than its box, which cuts it
 * with "…") and lies inside the panel that holds it.
 */
async function expectShortened(name: Locator, panel: Locator, where: string): Promise<void> {
  await expect(name, where).toBeVisible();
  const fit = await name.evaluate((element) => ({
    ellipsis: getComputedStyle(element).textOverflow === 'ellipsis',
    wider: element.scrollWidth > element.clientWidth,
  }));
  expect(fit, `the name shortened with an ellipsis: ${where}`).toEqual({ ellipsis: true, wider: true });
  const { box } = await boxes(name);
  const panelBox = (await boxes(panel)).box;
  expect(within(box, panelBox), `the name ${JSON.stringify(box)} inside its panel ${JSON.stringify(panelBox)}: ${where}`).toBe(true);
  expect(await sidewaysScrollers(panel), `scrolls sideways: ${where}`).toEqual([]);
}

test('at the minimum window a 32-character unbroken name is shortened with an ellipsis wherever it stands, my own "(sen)" stays whole, and nothing scrolls sideways', async ({
  browser,
  demoPages,
  demoServer,
}) => {
  const deniz = await demoUser(demoServer, DEMO.deniz);
  const ece = await demoUser(demoServer, DEMO.ece);
  const control = new Control(demoServer);
  // Ece online: once out of the voice room, the active-now panel lists her among the online.
  await demoPages.open(ece, { browser, viewport: DEFAULT_WINDOW });
  await api(demoServer, ece, 'PATCH', '/users/@me/profile', { display_name: LONG_NAME });
  const page = await demoPages.open(deniz, { browser, viewport: MINIMUM_WINDOW });
  await api(demoServer, deniz, 'PATCH', '/users/@me/profile', { display_name: MY_LONG_NAME });
  let room: { channel_id: string; user_id: string; username: string; self_mute: boolean; self_deaf: boolean; self_video: boolean; self_stream: boolean } | null = null;
  try {
    await openServer(page, TEAM_SERVER, 'genel');
    room = {
      channel_id: await channelId(page, 'Toplanti'),
      user_id: ece.id,
      username: LONG_NAME,
      self_mute: false,
      self_deaf: false,
      self_video: false,
      self_stream: false,
    };
    await control.send(ece, 'message_create_send', { channel_id: await channelId(page, 'genel'), content: 'uzun adla bir mesaj' });
    await control.send(ece, 'voice_state_update', { ...room, left: false });

    const channels = page.locator('[data-panel="kanallar"]');
    const messages = page.locator('[data-panel="mesajlar"]');
    const members = page.locator('[data-panel="uyeler"]');
    const header = messages.locator('.mesaj-yazari', { hasText: LONG_NAME });
    await expect(header).toBeVisible();
    await settle(page);
    await expectShortened(header, messages, 'a message header');
    await expectShortened(members.locator('[data-uye] .uye-adi', { hasText: LONG_NAME }), members, 'a member row');
    // My own row: the name shortened on its own, the "(sen)" after it drawn whole.
    const own = members.locator('[data-uye][data-ben]');
    await expect(own).toContainText(MY_LONG_NAME);
    await expectShortened(own.locator('.uye-adi bdi').first(), members, 'my own member row');
    const you = await drawnPart(own, tr.sen.trim());
    expect(you, 'my own member row shows "(sen)"').not.toBeNull();
    expect(you!.shown, `"(sen)" drawn whole in my own member row: ${JSON.stringify(you)}`).toEqual(you!.box);
    await expectShortened(channels.locator('.ses-uyesi-adi', { hasText: LONG_NAME }), channels, 'a voice room member');

    await header.click();
    const card = page.locator('.profil-karti');
    await expectShortened(card.locator('.profil-adi'), card, 'the profile card');
    await page.keyboard.press('Escape');
    await expect(card).toHaveCount(0);

    await page.getByRole('navigation').getByRole('button', { name: tr.anaSayfa }).click();
    await expectShortened(channels.locator('[data-kanal][data-tur="dm"] .kanal-adi', { hasText: LONG_NAME }), channels, 'a direct message row');
    await expectShortened(members.locator('.aktif-ad', { hasText: LONG_NAME }).first(), members, 'the active-now panel');
    // Out of the room, among the online friends of the same panel.
    const inRoom = room;
    room = null;
    await control.send(ece, 'voice_state_update', { ...inRoom, left: true });
    await expectShortened(members.locator('[data-aktif-cevrimici] .aktif-ad', { hasText: LONG_NAME }), members, 'the active-now panel\'s online friends');
    await page.locator('[data-yuva="arkadaslar-sayfasi"]').getByRole('tab').filter({ hasText: tr.sekmeTumu }).click();
    await expectShortened(messages.locator('.arkadas-adi', { hasText: LONG_NAME }), messages, 'a friends row');
  } finally {
    if (room) await control.send(ece, 'voice_state_update', { ...room, left: true });
    await api(demoServer, ece, 'PATCH', '/users/@me/profile', { display_name: ece.name });
    await api(demoServer, deniz, 'PATCH', '/users/@me/profile', { display_name: deniz.name });
  }
});

test('the emoji picker follows the message box when the layout moves it, the window unchanged', async ({ browser, demoPages, demoServer }) => {
  const page = await demoPages.open(await demoUser(demoServer, DEMO.deniz), { browser, viewport: DEFAULT_WINDOW });
  await openServer(page, TEAM_SERVER, 'genel');
  await page.getByRole('button', { name: tr.emojiDugmesi }).click();
  const picker = page.getByRole('dialog', { name: tr.emojiDugmesi });
  await expect(picker.getByRole('searchbox', { name: tr.emojiAra })).toBeFocused();
  const box = page.getByRole('button', { name: tr.emojiDugmesi }).locator('..');

  /** The picker's right edge on the box's right edge, its bottom a gap above the box. */
  const placement = async () => {
    const [p, b] = [(await boxes(picker)).box, (await boxes(box)).box];
    return { rightEdges: Math.round(p.right - b.right), gapAbove: Math.round(b.top - p.bottom) };
  };
  const placed = await placement();

  // The layout makes the chat panel shorter and moves it left, as a drag of its edges does.
  await page.locator('[data-panel="mesajlar"]').evaluate((panel) => {
    const style = (panel as HTMLElement).style;
    style.height = `${parseFloat(style.height) - 120}px`;
    style.left = `${parseFloat(style.left) - 60}px`;
  });
  await settle(page);
  await expect(picker).toBeVisible();
  expect(await placement()).toEqual(placed);
});

test('at the minimum window the connection-lost strip stands whole inside the chat column', async ({ browser, demoPages, demoServer }) => {
  const deniz = await demoUser(demoServer, DEMO.deniz);
  const page = await demoPages.open(deniz, { browser, viewport: MINIMUM_WINDOW });
  await openServer(page, TEAM_SERVER, 'genel');
  const control = new Control(demoServer);
  // The reconnection waits at the server, so the strip stays.
  const held = await control.hold('/api/v1/gateway');
  expect(await control.drop(deniz)).toBe(1);
  const strip = page.locator('.baglanti-seridi[data-durum="koptu"]');
  await expect(strip).toHaveText(tr.baglantiKoptu);
  await expect(strip).toHaveCSS('opacity', '1');
  const { box, visible } = await boxes(strip);
  expect(within(box, visible), `strip ${JSON.stringify(box)} cut to ${JSON.stringify(visible)} by the column`).toBe(true);
  await control.release(held);
});
