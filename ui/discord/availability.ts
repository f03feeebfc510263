// Whether the Discord bridge is offered, asked once per mount; the entry
// buttons show only while this is true. No answer or a failure counts as no.
import { useEffect, useState } from 'react';
import { coreApi } from '../core/coreApi';

export function useDiscordAvailable(): boolean {
  const [available, setAvailable] = useState(false);
  useEffect(() => {
    let live = true;
    coreApi.discordDurum().then(
      (on) => {
        if (live) setAvailable(on === true);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return available;
}
