// A gateway connection that falls silent without closing, seen from the page: the message box
// keeps a message sent into it, says it is on its way, and once the connection is given up and
// resumed it holds the text with the reason; sent again, the message shows once.
import { tr } from '../../../ui/texts/tr';
import { Control } from './chat';
import { DEMO, demoUser, expect, openServer, TEAM_SERVER, test } from './demo';

test('a message sent into a silent connection comes back to the message box, and shows once when sent again', async ({
  browser,
  demoPages,
  demoServer,
}) => {
  test.setTimeout(90_000);
  const control = new Control(demoServer);
  await control.heartbeat(1000);
  try {
    const deniz = await demoUser(demoServer, DEMO.deniz);
    const page = await demoPages.open(deniz, { browser, viewport: { width: 1280, height: 800 } });
    await openServer(page, TEAM_SERVER, 'genel');
    const strip = page.locator('.baglanti-seridi');
    const composer = page.getByRole('textbox', { name: tr.mesajYaz });

    // A new connection, so that its hello carries the short interval.
    const held = await control.hold('/api/v1/gateway');
    expect(await control.drop(deniz)).toBe(1);
    await expect(strip).toHaveAttribute('data-durum', 'koptu');
    await control.release(held);
    await expect(composer).toBeEnabled();
    await expect.poll(async () => (await control.state(deniz)).live).toBe(1);

    // The reconnection waits at the server, so the lost state can be seen.
    const reconnection = await control.hold('/api/v1/gateway');
    expect(await control.silence(deniz)).toBe(1);
    const text = `sessiz hatta giden mesaj ${Date.now()}`;
    const rows = page.locator('[data-yuva="sohbet"] [data-mesaj-id]').filter({ hasText: text });
    await composer.fill(text);
    await composer.press('Enter');

    // On its way: the text stays in the box, which says so.
    await expect(page.getByText(tr.mesajGonderiliyor)).toBeVisible();
    await expect(composer).toHaveValue(text);
    // Noticed without any close, then resumed; the server never had it.
    await expect(strip).toHaveAttribute('data-durum', 'koptu', { timeout: 20_000 });
    await expect(composer).toHaveValue(text);
    await control.release(reconnection);
    const alert = page.locator('[data-yuva="sohbet"]').getByRole('alert');
    await expect(alert).toHaveText('mesaj gonderme cozulemedi: baglanti koptu, mesaj gonderilemedi', {
      timeout: 30_000,
    });
    await expect(composer).toHaveValue(text);
    await expect(composer).toBeEnabled();
    await expect(rows).toHaveCount(0);

    // The field had the focus when the connection dropped, and has it again: Enter sends.
    await expect(composer).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(rows).toHaveCount(1);
    await expect(composer).toHaveValue('');
    await expect(alert).toHaveCount(0);
    await expect(page.getByText(tr.mesajGonderiliyor)).toHaveCount(0);
  } finally {
    await control.heartbeat(25_000);
  }
});
