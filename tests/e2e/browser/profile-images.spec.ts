// Uploaded profile images in a real browser against the web host and the test
// chat server: an avatar and a banner saved through the cropper are loaded
// from the host and shown where they go, as the desktop program shows them.
import type { Locator, Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { createVerifiedAccount, expect, logIn, newAccount, test } from './fixtures';

/** A small PNG drawn by the page itself, so the test carries no image file. */
async function drawnPng(page: Page): Promise<Buffer> {
  const dataUrl = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 96;
    canvas.height = 96;
    const context = canvas.getContext('2d')!;
    context.fillStyle = '#1f7a4d';
    context.fillRect(0, 0, 96, 96);
    context.fillStyle = '#f2c14e';
    context.fillRect(24, 24, 48, 48);
    return canvas.toDataURL('image/png');
  });
  return Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
}

/** How an image element stands: its address and whether it loaded a picture. */
function imageState(image: Locator) {
  return image.evaluate((element: HTMLImageElement) => ({
    src: element.src,
    loaded: element.complete && element.naturalWidth > 0,
  }));
}

/** The host's own image address for an image of the core. */
function hostImageAddress(hostUrl: string): RegExp {
  return new RegExp(`^${hostUrl.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}virazav/[0-9a-f]+$`);
}

test('an avatar and a banner saved through the cropper are loaded from the host and shown', async ({
  page,
  webHosts,
  testServer,
}) => {
  const account = newAccount('avatar');
  await createVerifiedAccount(testServer, account);
  const host = await webHosts.launch();
  await page.goto(host.url);
  await logIn(page, account);

  // Settings open on the profile page, whose preview shows the initial and an empty banner.
  await page.getByRole('button', { name: tr.ayarlar }).click();
  const profile = page.locator('[data-sayfa="profil"]');
  const places = { avatar: profile.locator('.profil-avatar'), banner: profile.locator('.profil-banner') };
  await expect(places.avatar).toBeVisible();

  for (const kind of ['avatar', 'banner'] as const) {
    const place = places[kind];
    await expect(place.locator('img')).toHaveCount(0);
    const chooser = page.waitForEvent('filechooser');
    await profile.locator(`[data-eylem="${kind}-degistir"]`).click();
    await (await chooser).setFiles({ name: `${kind}.png`, mimeType: 'image/png', buffer: await drawnPng(page) });
    const cropper = page.getByRole('dialog', { name: tr.kirpBaslik });
    await expect(cropper).toBeVisible();
    await cropper.getByRole('button', { name: tr.kirpOnayla }).click();
    await expect(cropper).toHaveCount(0);

    // The saved image comes back from the core and loads from the host's own image address.
    await expect(profile.locator(`[data-eylem="${kind}-kaldir"]`)).toBeVisible();
    const image = place.locator('img');
    await expect.poll(() => imageState(image)).toEqual({ src: expect.stringMatching(hostImageAddress(host.url)), loaded: true });
    await expect(image).toBeVisible();
    // Where the image goes: it fills its place (inside the avatar's ring), centred on it.
    const frame = (await place.boundingBox())!;
    const picture = (await image.boundingBox())!;
    expect(picture.width).toBeGreaterThanOrEqual(frame.width * 0.8);
    expect(picture.height).toBeGreaterThanOrEqual(frame.height * 0.8);
    expect(Math.abs(picture.x + picture.width / 2 - (frame.x + frame.width / 2))).toBeLessThan(2);
    expect(Math.abs(picture.y + picture.height / 2 - (frame.y + frame.height / 2))).toBeLessThan(2);
  }
});
