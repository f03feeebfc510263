import { withoutDirectionControls } from '../../texts';

/**
 * Whether a name typed (or copied from the page) to confirm an action is the
 * server's name. The page shows a name in an isolate of its own, and a reader
 * can neither see nor type direction controls, so those are left out on both
 * sides; letters and their case must match exactly.
 */
export function typedNameMatches(typed: string, name: string): boolean {
  const seen = withoutDirectionControls(typed).trim();
  return seen !== '' && seen === withoutDirectionControls(name).trim();
}
