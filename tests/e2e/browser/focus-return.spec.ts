// Where the focus goes when a card or menu closes, in a real browser against
// the web host and the test chat server: a profile card and a member's context
// menu opened from a row of a long member list (one that renders only the rows
// in view) give the focus back to that row when Escape closes them, also when
// the row was scrolled out of view meanwhile and has been mounted again.
import type { Locator, Page } from '@playwright/test';
import { createVerifiedAccount, expect, logIn, newAccount, test } from './fixtures';
import type { TestServer } from './servers';

/** Members besides the owner: enough for the list to render only the rows in view. */
const MEMBERS = 130;
/** Accounts registered at once. */
const AT_ONCE = 10;

async function post(server: TestServer, token: string, path: string, body: object = {}): Promise<unknown> {
  const answer = await fetch(`${server.url}${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
  });
  expect(answer.ok, `${path}: ${answer.status}`).toBe(true);
  return answer.json();
}

/** A server owned by `owner` with MEMBERS more members, made on the test server directly. */
async function crowdedServer(server: TestServer, owner: ReturnType<typeof newAccount>): Promise<void> {
  const token = await createVerifiedAccount(server, owner);
  const created = (await post(server, token, '/api/v1/servers', { name: 'Kalabalik' })) as { server: { id: string } };
  const invite = (await post(server, token, `/api/v1/servers/${created.server.id}/invites`)) as { code: string };
  for (let from = 0; from < MEMBERS; from += AT_ONCE) {
    await Promise.all(
      Array.from({ length: Math.min(AT_ONCE, MEMBERS - from) }, async (_, i) => {
        const n = String(from + i).padStart(3, '0');
        const member = {
          handle: `${owner.handle}_${n}`,
          name: `Uye ${n}`,
          email: `uye${n}.${owner.email}`,
          password: owner.password,
        };
        const memberToken = await createVerifiedAccount(server, member);
        await post(server, memberToken, `/api/v1/invites/${invite.code}`);
      }),
    );
  }
}

function memberList(page: Page): Locator {
  return page.locator('[data-yuva="uye-listesi"]');
}

/** Scrolls the member list to its end with the wheel, over a corner no card or menu covers. */
async function scrollMembersAway(page: Page): Promise<void> {
  const box = (await memberList(page).boundingBox())!;
  await page.mouse.move(box.x + 8, box.y + box.height - 8);
  for (let i = 0; i < 10; i += 1) await page.mouse.wheel(0, 2000);
}

async function expectFocusBackOnRow(page: Page, row: Locator): Promise<void> {
  await expect(row).toBeFocused();
  await expect(row).toBeInViewport();
  expect(await page.evaluate(() => document.activeElement !== document.body)).toBe(true);
}

test('a card and a menu opened from a member row give the focus back to that row, after it was scrolled away too', async ({
  page,
  webHosts,
  testServer,
}) => {
  const owner = newAccount('odak');
  await crowdedServer(testServer, owner);
  const host = await webHosts.launch();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(host.url);
  await logIn(page, owner);
  await page.getByRole('navigation').locator('[data-sunucu]').first().click();

  // The list holds every member but renders only the rows near the view.
  const firstRow = memberList(page).locator('[role="listitem"]').first();
  await expect(firstRow).toHaveAttribute('aria-setsize', /^\d{3}$/);
  expect(Number(await firstRow.getAttribute('aria-setsize'))).toBeGreaterThan(MEMBERS);
  expect(await memberList(page).locator('[role="listitem"]').count()).toBeLessThan(MEMBERS);

  const id = await memberList(page).locator('[data-uye]:not([data-ben])').first().getAttribute('data-uye');
  const row = page.locator(`[data-uye="${id}"]`);
  const card = page.locator('.profil-karti');
  const menu = page.getByRole('menu');

  // Closed while the row is in view: the focus goes straight back to it.
  await row.click();
  await expect(card).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(card).toHaveCount(0);
  await expectFocusBackOnRow(page, row);

  // The card: the row scrolled away (unmounted), then Escape.
  await row.click();
  await expect(card).toBeFocused();
  await scrollMembersAway(page);
  await expect(row).toHaveCount(0);
  await page.keyboard.press('Escape');
  await expect(card).toHaveCount(0);
  await expectFocusBackOnRow(page, row);

  // The member's context menu, the same way.
  await row.click({ button: 'right' });
  await expect(menu.getByRole('menuitem').first()).toBeFocused();
  await scrollMembersAway(page);
  await expect(row).toHaveCount(0);
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await expectFocusBackOnRow(page, row);
});
