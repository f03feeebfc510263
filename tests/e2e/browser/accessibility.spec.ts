// The WCAG rule engine (axe-core) over the main screens, in every theme and
// both languages, in a real browser against the web host and the test chat
// server: the login screen, the main shell with a server, its channel and its
// member list, the home view with the friends page, the settings overlay and a
// dialog. No rule may find a serious or critical fault.
import AxeBuilder from '@axe-core/playwright';
import type { Page } from '@playwright/test';
import { expect, logIn, test } from './fixtures';
import { settle } from './geometry';
import { chooseLook, makeWorld, openServer, type Language, type Theme } from './people';

const THEMES: readonly Theme[] = ['bataklik', 'gece', 'acik'];
const LANGUAGES: readonly Language[] = ['tr', 'en'];

/** The serious and critical faults axe finds on the page as it stands, one line each. */
async function seriousFaults(page: Page): Promise<string[]> {
  const result = await new AxeBuilder({ page }).analyze();
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((node) => `${v.id} (${v.impact}): ${node.target.join(' ')}: ${node.failureSummary ?? ''}`));
}

async function expectNoSeriousFault(page: Page, screen: string): Promise<void> {
  // No colour is read halfway through an animation.
  await settle(page);
  expect.soft(await seriousFaults(page), screen).toEqual([]);
}

/** Applies a look and language, reloads, and waits for `ready`. */
async function reloadAs(page: Page, theme: Theme, language: Language, ready: () => Promise<void>): Promise<void> {
  await chooseLook(page, theme, language);
  await page.reload();
  await expect(page.locator('html')).toHaveAttribute('data-tema', theme);
  await expect(page.locator('html')).toHaveAttribute('lang', language);
  await ready();
}

test('the login screen has no serious fault in any theme or language', async ({ page, webHosts }) => {
  const host = await webHosts.launch();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(host.url);
  for (const language of LANGUAGES) {
    for (const theme of THEMES) {
      await reloadAs(page, theme, language, () => expect(page.locator('input[type="password"]')).toBeVisible());
      await expectNoSeriousFault(page, `login, ${theme}, ${language}`);
    }
  }
});

test('the main screens have no serious fault in any theme or language', async ({ page, webHosts, testServer }) => {
  const world = await makeWorld(testServer, 'axe');
  const host = await webHosts.launch();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(host.url);
  await logIn(page, world.owner);

  const shell = page.getByRole('main');
  const settingsPanel = page.locator('[data-panel="ayarlar"]');
  for (const language of LANGUAGES) {
    for (const theme of THEMES) {
      const look = `${theme}, ${language}`;
      await reloadAs(page, theme, language, () => expect(shell).toBeVisible());

      // The server with its text channel and member list; a member row holding the focus.
      await openServer(page);
      await page.locator('[data-yuva="uye-listesi"] [data-uye]:not([data-ben])').focus();
      await expectNoSeriousFault(page, `main shell, ${look}`);

      // A dialog over it.
      await page.locator('[data-eylem="sunucu-kur"]').click();
      await expect(page.getByRole('dialog')).toBeVisible();
      await expectNoSeriousFault(page, `dialog, ${look}`);
      await page.keyboard.press('Escape');
      await expect(page.getByRole('dialog')).toHaveCount(0);

      // The settings overlay.
      await page.locator('[data-eylem="ayarlar"]').click();
      await expect(settingsPanel).toBeVisible();
      await expectNoSeriousFault(page, `settings, ${look}`);
      await page.keyboard.press('Escape');
      await expect(settingsPanel).toBeHidden();

      // The home view: its channel list with the direct messages, and the friends page.
      await page.locator('.ana-dugme').click();
      await page.locator('[data-arkadaslar]').click();
      await expect(page.locator('[data-yuva="arkadaslar-sayfasi"]')).toBeVisible();
      await expect(page.locator('[data-kanal][data-tur="dm"]')).toHaveCount(1);
      await expectNoSeriousFault(page, `home and friends, ${look}`);
    }
  }
});
