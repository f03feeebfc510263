// Which settings the overlay shows: the user's own, or the active server's. The shell keeps the
// open mode and hands it to the overlay; both import it from here.
export type SettingsMode = 'kisisel' | 'sunucu';
