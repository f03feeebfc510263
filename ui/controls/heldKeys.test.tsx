// A held Enter or Space acts once per press on every kind of control, not once
// per key repeat; typing in a field keeps its repeats.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { buttonLike } from '../shell/main/keys';
import { ignoreHeldActivation } from './heldKeys';

let stop: () => void;
beforeEach(() => {
  stop = ignoreHeldActivation(window);
});
afterEach(() => stop());

describe('a held key on a control', () => {
  it.each<[string, (act: () => void) => JSX.Element]>([
    // A channel row, a category, a mute button: native buttons click on Enter.
    ['a button', (act) => <button type="button" onClick={act}>kanal</button>],
    // A voice member, a member row, a voice tile: their own Enter and Space.
    ['an element acting as a button', (act) => <div {...buttonLike(act)}>kanal</div>],
    ['a tab', (act) => <div role="tab" tabIndex={0} onKeyDown={(e) => e.key === 'Enter' && act()}>kanal</div>],
  ])('%s acts once for Enter held through five repeats, and again for the next press', async (_, control) => {
    const user = userEvent.setup();
    const act = vi.fn();
    render(control(act));
    screen.getByText('kanal').focus();
    await user.keyboard('{Enter>6}{/Enter}');
    expect(act).toHaveBeenCalledTimes(1);
    await user.keyboard('{Enter}');
    expect(act).toHaveBeenCalledTimes(2);
  });

  it('an element acting as a button acts once for Space held', async () => {
    const user = userEvent.setup();
    const act = vi.fn();
    render(<div {...buttonLike(act)}>uye</div>);
    screen.getByText('uye').focus();
    await user.keyboard('{ >6}{/ }');
    expect(act).toHaveBeenCalledTimes(1);
  });

  it('a text field keeps every repeat', async () => {
    const user = userEvent.setup();
    const keys = vi.fn();
    render(<input aria-label="mesaj" onKeyDown={(e) => keys(e.key)} />);
    screen.getByLabelText('mesaj').focus();
    await user.keyboard('{Enter>4}{/Enter}{ >3}{/ }');
    expect(keys).toHaveBeenCalledTimes(7);
    expect(screen.getByLabelText('mesaj')).toHaveValue('   ');
  });
});
