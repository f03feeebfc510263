import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { t } from '../../texts';
import { SERVER_SETTINGS_PAGES, ServerSettingsPage, serverSettingsPage, serverSettingsTitle } from './index';
import { serverSnapshot } from './test-fixtures';

beforeEach(() => {
  const fake = new FakeBridge();
  for (const command of ['sunucu_yasaklari', 'sunucu_sikayetleri', 'denetim_kaydi']) fake.answer(command, '[]');
  installBridge(fake);
});

afterEach(() => installBridge(null));

describe('the page list', () => {
  it('has the five pages in order with their list texts', () => {
    expect(SERVER_SETTINGS_PAGES.map((p) => [p.id, t(p.label)])).toEqual([
      ['genel', 'Genel'],
      ['roller', 'Roller'],
      ['yasaklar', 'Yasaklılar'],
      ['sikayetler', 'Şikâyetler'],
      ['denetim', 'Denetim kaydı'],
    ]);
  });

  it.each([
    ['genel', 'genel'],
    ['roller', 'roller'],
    ['yasaklar', 'yasaklar'],
    ['sikayetler', 'sikayetler'],
    ['denetim', 'denetim'],
    ['profil', 'genel'],
    ['', 'genel'],
    ['GENEL', 'genel'],
  ])('page id %j renders the %s page', async (id, shown) => {
    expect(serverSettingsPage(id).id).toBe(shown);
    const { container } = render(<ServerSettingsPage page={id} snapshot={serverSnapshot()} />);
    expect(container.querySelector('[data-sunucu-sayfasi]')).toHaveAttribute('data-sunucu-sayfasi', shown);
    if (shown === 'genel') expect(screen.getByLabelText('Sunucu adı')).toHaveValue('Gölet');
  });
});

describe('the overlay title', () => {
  it.each([
    [{ name: 'Gölet' }, false, 'Gölet'],
    [{ name: '' }, false, 'Sunucu ayarları'],
    [{ name: 'Gölet' }, true, 'Sunucu ayarları'],
  ])('%j (home view %s) is titled %j', (server, home, title) => {
    expect(serverSettingsTitle({ ...serverSnapshot(server), homeActive: home })).toBe(title);
  });
});
