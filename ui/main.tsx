// Start order when the script loads; no step waits for the core:
// 1. apply the stored appearance so the first frame already has the user's look,
// 2. start the updater logic in the background,
// 3. render the root component in strict mode.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { startAppearance } from './appearance/appearance';
import { App } from './shell/App';
import { startUpdater } from './updater/updater';
import './shell/root.css';

startAppearance();
startUpdater();

const rootElement = document.getElementById('root');
if (rootElement) {
  createRoot(rootElement).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
