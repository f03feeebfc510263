// Start order when the script loads; no step waits for the core:
// 1. mark the document with the chosen language (the stylesheet's capitals follow it),
// 2. apply the stored appearance so the first frame already has the user's look,
// 3. start the updater logic in the background,
// 4. render the root component in strict mode.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { startAppearance } from './appearance/appearance';
import { App } from './shell/App';
import { applyDocumentLanguage } from './texts/locale';
import { startUpdater } from './updater/updater';
import './shell/root.css';

applyDocumentLanguage();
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
