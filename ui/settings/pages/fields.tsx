// The building blocks of the personal pages: sections, labelled fields,
// switch rows and ranges with their value.
import { useId, type ReactNode } from 'react';

const flag = (on: boolean) => (on ? '' : undefined);

export function PageSection({ children }: { children: ReactNode }) {
  return <section className="ayar-bolumu">{children}</section>;
}

export function SwitchRow(props: {
  readonly label: string;
  readonly alan: string;
  readonly checked: boolean;
  readonly disabled?: boolean;
  readonly onChange: (on: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="ayar-satiri" data-kapali={flag(props.disabled ?? false)}>
      <label htmlFor={id}>{props.label}</label>
      <input
        id={id}
        type="checkbox"
        className="ayar-anahtari"
        data-alan={props.alan}
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.currentTarget.checked)}
      />
    </div>
  );
}

/** A 0-100 range in whole steps with its value shown beside the label. */
export function PercentField(props: {
  readonly label: string;
  readonly alan: string;
  readonly value: number;
  readonly faded?: boolean;
  readonly onChange: (value: number) => void;
}) {
  const id = useId();
  const shown = Math.round(props.value);
  return (
    <div className="ayar-alani" data-soluk={flag(props.faded ?? false)}>
      <div className="ayar-satiri">
        <label htmlFor={id}>{props.label}</label>
        <span className="ayar-deger" data-alan={`${props.alan}-deger`}>
          {shown}
        </span>
      </div>
      <input
        id={id}
        type="range"
        className="ayar-araligi"
        data-alan={props.alan}
        min={0}
        max={100}
        step={1}
        value={shown}
        onChange={(e) => props.onChange(Number(e.currentTarget.value))}
      />
    </div>
  );
}

export interface SelectOption {
  readonly value: string;
  readonly label: string;
}

export function SelectField(props: {
  readonly label: string;
  readonly alan: string;
  readonly value: string;
  readonly options: readonly SelectOption[];
  readonly onChange: (value: string) => void;
  readonly children?: ReactNode;
}) {
  const id = useId();
  return (
    <div className="ayar-alani">
      <label htmlFor={id}>{props.label}</label>
      <select
        id={id}
        className="ayar-secimi"
        data-alan={props.alan}
        value={props.value}
        onChange={(e) => props.onChange(e.currentTarget.value)}
      >
        {props.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      {props.children}
    </div>
  );
}
