// Row heights for a long list before its rows are measured.

/**
 * Rows given the same guess are mostly as tall as one another: once one of
 * them is measured, a row not measured yet stands at that height from the
 * start. A row keeps the height it was first given that way until it is
 * measured itself, so measuring one row never moves the rows laid out
 * around it (no second render or layout).
 */
export class RowHeights {
  private readonly learned = new Map<number, number>();
  private readonly given = new Map<string, number>();

  estimate(key: string, guess: number): number {
    const learned = this.learned.get(guess);
    if (learned === undefined) return guess;
    const given = this.given.get(key);
    if (given !== undefined) return given;
    this.given.set(key, learned);
    return learned;
  }

  /** The row's height from now on is the virtualizer's measurement. */
  measured(key: string, guess: number, height: number): void {
    this.given.delete(key);
    // A row out of the layout (hidden, detached) measures 0 and tells nothing.
    if (height > 0) this.learned.set(guess, height);
  }
}
