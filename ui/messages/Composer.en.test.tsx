// The composer in English: a failed send shows the core's message through the
// core-message translation.
import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { errorEnvelope } from '../dialogs/test-envelopes';
import { loadInEnglish } from '../testing/english';

const m = loadInEnglish(async () => ({ column: await import('./ChatColumn') }));

async function sendFailing(answer: () => Uint8Array) {
  m.fake.on('send_message', () => answer());
  const { chatSnapshot } = await import('./test-snapshot');
  render(<m.column.ChatColumn snapshot={chatSnapshot()} hidden={false} onOpenProfile={() => {}} />);
  const user = userEvent.setup();
  await user.type(screen.getByRole('textbox', { name: 'Message…' }), 'hi{Enter}');
  return screen.getByRole('alert').textContent;
}

describe('send failures in English', () => {
  it.each<[string, () => Uint8Array, string]>([
    ['a known message is translated', () => errorEnvelope(6, 'sunucuya ulasilamadi'), "Can't reach the server"],
    ['a prefixed core message stays as worded', () => errorEnvelope(1, 'mesaj gonderme cozulemedi: gateway baglantisi yok'),
      'mesaj gonderme cozulemedi: gateway baglantisi yok'],
    ['a plain rejection is translated too', () => { throw 'sunucuya ulasilamadi'; }, "Can't reach the server"],
  ])('%s', async (_, answer, shown) => {
    expect(await sendFailing(answer)).toBe(shown);
  });
});
