// Interface language: choosing the other one stores it and reloads the page.
import { currentLanguage, switchLanguage, type Language } from '../../texts';
import { PageSection } from './fields';

const LANGUAGES: readonly [Language, string][] = [
  ['tr', 'TR'],
  ['en', 'EN'],
];

export function LanguagePage({ reload }: { readonly reload?: () => void }) {
  const current = currentLanguage();
  return (
    <PageSection>
      <div className="ayar-eylemleri">
        {LANGUAGES.map(([language, code]) => (
          <button
            key={language}
            type="button"
            className="pm-hayalet"
            data-dil={language}
            data-secili={language === current ? '' : undefined}
            aria-pressed={language === current}
            onClick={() => switchLanguage(language, reload)}
          >
            {code}
          </button>
        ))}
      </div>
    </PageSection>
  );
}
