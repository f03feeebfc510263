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
  private laid = new Map<string, number>();

  /**
   * The heights of the rows as the list laid them out while it rendered
   * every row: such a row stands at its own height until it is measured.
   */
  laidOut(heights: ReadonlyMap<string, number>): void {
    this.laid = new Map([...heights].filter(([, height]) => height > 0));
  }

  estimate(key: string, guess: number): number {
    const laid = this.laid.get(key);
    if (laid !== undefined) return laid;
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
    this.laid.delete(key);
    // A row out of the layout (hidden, detached) measures 0 and tells nothing.
    if (height > 0) this.learned.set(guess, height);
  }
}
