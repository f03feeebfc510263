// Row heights for a long list before its rows are measured.

/**
 * Rows given the same guess are mostly as tall as one another: once one of
 * them is measured, a row not measured yet stands at that height from the
 * start. A row keeps the height it was first given that way, measured or
 * not, so measuring one row never moves the rows laid out around it (no
 * second render or layout).
 */
export class RowHeights {
  private readonly learned = new Map<number, number>();
  private readonly given = new Map<string, number>();
  private laid = new Map<string, number>();

  /**
   * The heights of the rows as the list laid them out while it rendered
   * every row: such a row stands at its own height.
   */
  laidOut(heights: ReadonlyMap<string, number>): void {
    this.laid = new Map([...heights].filter(([, height]) => height > 0));
  }

  estimate(key: string, guess: number): number {
    const kept = this.laid.get(key) ?? this.given.get(key);
    if (kept !== undefined) return kept;
    const learned = this.learned.get(guess);
    if (learned === undefined) return guess;
    this.given.set(key, learned);
    return learned;
  }

  /**
   * The row's height from now on is the virtualizer's measurement, which it
   * compares with the height the row stood at: that height stays the row's
   * estimate, since the virtualizer may lay the rows out again before it has
   * taken the measurement, and a row that took the measured height as its
   * estimate would grow or shrink without the rows around it being moved.
   */
  measured(key: string, guess: number, height: number): void {
    // A row given no learned height stood at the guess.
    if (!this.laid.has(key) && !this.given.has(key)) this.given.set(key, guess);
    // A row out of the layout (hidden, detached) measures 0 and tells nothing.
    if (height > 0) this.learned.set(guess, height);
  }
}
