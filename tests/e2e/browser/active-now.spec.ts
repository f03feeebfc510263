// The home view's active-now panel in a real browser against the web host and
// the test chat server, with one friend in two voice rooms at once (a leave
// that never reached the core): after every change the panel shows exactly the
// core's entries, in its order, as a page opened afresh on the same core shows
// them.
import type { Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { api, Control } from './chat';
import { createUser, expect, logIn, newAccount, test, type ChatUser } from './fixtures';
import type { TestServer } from './servers';

interface Room {
  readonly serverId: string;
  readonly channelId: string;
}

/** A server owned by `owner` with one voice room, which `members` join by invite. */
async function serverWithRoom(server: TestServer, owner: ChatUser, name: string, members: ChatUser[]): Promise<Room> {
  const created = await api(server, owner, 'POST', '/servers', { name });
  const serverId: string = created.server.id;
  const room = await api(server, owner, 'POST', `/servers/${serverId}/channels`, { name: `${name} odasi`, type: 'voice' });
  const invite = await api(server, owner, 'POST', `/servers/${serverId}/invites`);
  for (const member of members) await api(server, member, 'POST', `/invites/${invite.code}`);
  return { serverId, channelId: room.id };
}

async function befriend(server: TestServer, user: ChatUser, other: ChatUser): Promise<void> {
  await api(server, user, 'POST', '/users/@me/friends', { username: other.handle });
  await api(server, other, 'POST', `/users/@me/friends/${user.id}/accept`);
}

function voiceState(room: Room, user: ChatUser, left: boolean) {
  return {
    channel_id: room.channelId,
    user_id: user.id,
    username: user.name,
    left,
    self_mute: false,
    self_deaf: false,
    self_video: false,
    self_stream: false,
  };
}

/** The panel's rows: who, which room, and the line under the name. */
function rows(page: Page): Promise<string[][]> {
  return page.locator('[data-aktif-kisi]').evaluateAll((people) =>
    people.map((person) => [
      person.getAttribute('data-aktif-kisi') ?? '',
      person.querySelector('[data-aktif-oda]')?.getAttribute('data-aktif-oda') ?? '',
      person.querySelector('.aktif-yer')?.textContent ?? '',
    ]),
  );
}

const row = (user: ChatUser, room: Room, serverName: string, roomName: string, size: number) => [
  user.id,
  room.channelId,
  `${serverName} › ${roomName} · ${size} kişi`,
];

test('the active-now panel shows exactly the core entries when one friend is in two rooms', async ({
  page,
  webHosts,
  testServer,
}) => {
  const control = new Control(testServer);
  const me = await createUser(testServer, newAccount('aktif'));
  // Within a room size the core puts people in name order: Ali before Ayse.
  const ayse = await createUser(testServer, { ...newAccount('aktifa'), name: 'Ayse' });
  const ali = await createUser(testServer, { ...newAccount('aktifb'), name: 'Ali' });
  const golet = await serverWithRoom(testServer, me, 'Golet', [ayse, ali]);
  const sazlik = await serverWithRoom(testServer, me, 'Sazlik', [ayse, ali]);
  await befriend(testServer, me, ayse);
  await befriend(testServer, me, ali);

  const host = await webHosts.launch();
  await page.goto(host.url);
  await logIn(page, me);
  await page.getByRole('navigation').getByTitle(tr.anaSayfa).click();
  await expect(page.getByText(tr.kimseSesteDegil, { exact: true })).toBeVisible();

  /** The panel shows `expected` (or passes `check`) once the change has come through. */
  async function expectRows(expected: string[][] | ((shown: string[][]) => void)): Promise<void> {
    const check = (shown: string[][]) => (typeof expected === 'function' ? expected(shown) : expect(shown).toEqual(expected));
    await expect(async () => check(await rows(page))).toPass({ timeout: 30_000 });
  }

  /** The page shows what it shows when opened afresh on the same core. */
  async function expectAsReloaded(): Promise<void> {
    const followed = await rows(page);
    await page.reload();
    await expect(page.locator('[data-yuva="su-an-aktif"]')).toBeVisible();
    await expect(async () => expect(await rows(page)).toEqual(followed)).toPass({ timeout: 30_000 });
  }

  await control.send(ayse, 'voice_state_update', voiceState(golet, ayse, false));
  await expectRows([row(ayse, golet, 'Golet', 'Golet odasi', 1)]);

  // Ayse shows up in the second room while the core never heard her leave the first.
  await control.emitToServer(sazlik.serverId, 'voice_state', voiceState(sazlik, ayse, false));
  await expectRows((shown) =>
    expect([...shown].sort()).toEqual(
      [row(ayse, golet, 'Golet', 'Golet odasi', 1), row(ayse, sazlik, 'Sazlik', 'Sazlik odasi', 1)].sort(),
    ),
  );

  // A renamed server: her first row names it anew.
  await api(testServer, me, 'PATCH', `/servers/${golet.serverId}`, { name: 'Gol' });
  await expectRows((shown) =>
    expect([...shown].sort()).toEqual(
      [row(ayse, golet, 'Gol', 'Golet odasi', 1), row(ayse, sazlik, 'Sazlik', 'Sazlik odasi', 1)].sort(),
    ),
  );

  await expectAsReloaded();

  // Ali joins her second room: the larger room first, Ali before Ayse within it.
  await control.send(ali, 'voice_state_update', voiceState(sazlik, ali, false));
  await expectRows([
    row(ali, sazlik, 'Sazlik', 'Sazlik odasi', 2),
    row(ayse, sazlik, 'Sazlik', 'Sazlik odasi', 2),
    row(ayse, golet, 'Gol', 'Golet odasi', 1),
  ]);

  // She leaves the first room: only the second one holds her.
  await control.send(ayse, 'voice_state_update', voiceState(golet, ayse, true));
  await expectRows([row(ali, sazlik, 'Sazlik', 'Sazlik odasi', 2), row(ayse, sazlik, 'Sazlik', 'Sazlik odasi', 2)]);

  // And the second: Ali alone.
  await control.emitToServer(sazlik.serverId, 'voice_state', voiceState(sazlik, ayse, true));
  await expectRows([row(ali, sazlik, 'Sazlik', 'Sazlik odasi', 1)]);
  await expectAsReloaded();
});
