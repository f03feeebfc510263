import { useId } from 'react';

/** A labelled multi-line field of a dialog with its "n/limit" counter. */
export function CountedTextArea(props: {
  label: string;
  value: string;
  limit: number;
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  const { label, value, limit, disabled, onChange } = props;
  const id = useId();
  return (
    <div className="pencere-gerekce">
      <label className="pencere-alan" htmlFor={id}>
        {label}
      </label>
      <textarea
        id={id}
        className="pm-girdi pencere-girdi"
        rows={3}
        maxLength={limit}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
      <span className="pencere-sayac" aria-live="polite">
        {`${value.length}/${limit}`}
      </span>
    </div>
  );
}
