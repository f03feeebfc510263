// Audio devices: input and output device, the microphone's live level, noise
// suppression, output volume and a test tone. Every choice is stored at once
// and re-applied to a running voice session.
import { useEffect, useRef, useState } from 'react';
import {
  cikisCihazi,
  cikisCihaziYaz,
  cikisDuzeyi,
  cikisDuzeyiYaz,
  girisCihazi,
  girisCihaziYaz,
  gurultuEngelleme,
  gurultuEngellemeYaz,
} from '../../prefs';
import { reapplyEffectOutput } from '../../sounds';
import { t } from '../../texts';
import { deviceOptions, useAudioDevices, type AudioDevices } from './devices';
import { PageSection, PercentField, SelectField, SwitchRow } from './fields';
import { useMicrophonePreview } from './preview';
import { playTestTone } from './test-tone';
import { pageVoiceSession, type VoiceSettingsLink } from './voice-link';

const listed = (devices: AudioDevices['inputs'], id: string) => devices.some((d) => d.deviceId === id);

export interface VoicePageProps {
  readonly voice?: VoiceSettingsLink;
  /** Told when the microphone preview starts and stops. */
  readonly onPreview: (running: boolean) => void;
}

export function VoicePage({ voice = pageVoiceSession, onPreview }: VoicePageProps) {
  const [input, setInput] = useState(girisCihazi);
  const [output, setOutput] = useState(cikisCihazi);
  const [noise, setNoise] = useState(gurultuEngelleme);
  const [volume, setVolume] = useState(cikisDuzeyi);
  const [missing, setMissing] = useState(false);
  const devices = useAudioDevices();
  const fill = useRef<HTMLDivElement>(null);
  useMicrophonePreview(input, fill, onPreview);

  // Checked at every read of the lists; a choice clears it until the next read.
  const chosen = useRef({ input, output });
  chosen.current = { input, output };
  useEffect(() => {
    if (!devices) return;
    const { input: i, output: o } = chosen.current;
    setMissing((i !== '' && !listed(devices.inputs, i)) || (o !== '' && !listed(devices.outputs, o)));
  }, [devices]);

  function chooseInput(id: string) {
    girisCihaziYaz(id);
    setInput(id);
    setMissing(false);
    voice.reacquireMicrophone().catch((error: unknown) => console.warn('[ayarlar] giris uygulanamadi:', error));
  }

  function chooseOutput(id: string) {
    cikisCihaziYaz(id);
    setOutput(id);
    setMissing(false);
    voice.applyOutputSettings();
    reapplyEffectOutput();
  }

  return (
    <PageSection>
      <SelectField
        label={t('girisCihazi')}
        alan="giris-cihazi"
        value={devices && listed(devices.inputs, input) ? input : ''}
        options={deviceOptions(devices?.inputs ?? [], 'mikrofon')}
        onChange={chooseInput}
      />
      <div className="ayar-alani">
        <span id="mikrofon-seviyesi">{t('mikrofonSeviyesi')}</span>
        <div
          className="seviye-cubugu"
          role="meter"
          aria-labelledby="mikrofon-seviyesi"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={0}
        >
          <div ref={fill} className="seviye-dolgusu" data-alan="mikrofon-seviyesi" style={{ width: '0%' }} />
        </div>
      </div>
      <SwitchRow
        label={t('gurultuEngelleme')}
        alan="gurultu-engelleme"
        checked={noise}
        onChange={(next) => {
          gurultuEngellemeYaz(next);
          setNoise(next);
          voice.applyNoiseSetting();
        }}
      />
      <p className="ayar-aciklama">{t('gurultuEngellemeNot')}</p>
      <SelectField
        label={t('cikisCihazi')}
        alan="cikis-cihazi"
        value={devices && listed(devices.outputs, output) ? output : ''}
        options={deviceOptions(devices?.outputs ?? [], 'hoparlor')}
        onChange={chooseOutput}
      />
      <PercentField
        label={t('cikisDuzeyi')}
        alan="cikis-duzeyi"
        value={volume}
        onChange={(next) => {
          cikisDuzeyiYaz(next);
          setVolume(next);
          voice.applyOutputSettings();
        }}
      />
      <div className="ayar-eylemleri">
        <button
          type="button"
          className="pm-hayalet"
          data-eylem="sesi-dene"
          onClick={() => playTestTone(output, volume)}
        >
          {t('sesiDene')}
        </button>
      </div>
      {missing && (
        <p className="ayar-notu" role="status" data-not="cihaz-bulunamadi">
          {t('cihazBulunamadi')}
        </p>
      )}
    </PageSection>
  );
}
