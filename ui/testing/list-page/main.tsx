// A page for the browser test of long lists: the real main shell over a
// snapshot store the test fills through `window.listPage`, with no core
// behind it, built by the test from the interface's sources; the query picks
// the theme and density (`?tema=acik&yogunluk=siki`).
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { changeAppearance, startAppearance } from '../../appearance/appearance';
import { THEMES, type Tema } from '../../appearance/tokens';
import { YOGUNLUKLAR, type Yogunluk } from '../../appearance/engine';
import { ack } from '../../dialogs/test-envelopes';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { MainShell } from '../../shell/main/MainShell';
import { createSnapshotStore, SnapshotStoreProvider } from '../../state/store';
import { applyChange, initialRows, snapshotFor, type Change, type ListKind, type Row } from './fixture';
import '../../shell/root.css';

export interface ListPage {
  /** Shows `count` rows in the list of `kind`. */
  show(kind: ListKind, count: number): void;
  change(change: Change): void;
  /** The ids of the rows in list order. */
  rows(): string[];
}

declare global {
  interface Window {
    listPage: ListPage;
  }
}

installBridge(new FakeBridge().answer('discord_durum', false).answer('yerlesim_yaz', ack()));
startAppearance();
const query = new URLSearchParams(window.location.search);
const tema = query.get('tema');
const yogunluk = query.get('yogunluk');
changeAppearance({
  ...(THEMES.includes(tema as Tema) ? { tema: tema as Tema } : {}),
  ...(YOGUNLUKLAR.includes(yogunluk as Yogunluk) ? { yogunluk: yogunluk as Yogunluk } : {}),
});

const store = createSnapshotStore();
let kind: ListKind = 'mesajlar';
let rows: Row[] = [];
let mounted = false;

window.listPage = {
  show(shown, count) {
    kind = shown;
    rows = initialRows(kind, count);
    store.set(snapshotFor(kind, rows));
    if (mounted) return;
    mounted = true;
    createRoot(document.getElementById('root')!).render(
      <StrictMode>
        <SnapshotStoreProvider value={store}>
          <MainShell />
        </SnapshotStoreProvider>
      </StrictMode>,
    );
  },
  change(change) {
    rows = applyChange(kind, rows, change);
    store.set(snapshotFor(kind, rows));
  },
  rows: () => rows.map((row) => row.id),
};
