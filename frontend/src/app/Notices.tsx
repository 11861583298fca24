import { dismiss, useNotices } from './notices';

const ICONS = { error: '✕', warning: '!', info: 'i', success: '✓' } as const;

export function Notices() {
  const notices = useNotices((s) => s.notices);
  return (
    <div className="notices" aria-live="polite">
      {notices.map((n) => (
        <div key={n.id} className={`notice notice-${n.kind}`} role={n.kind === 'error' ? 'alert' : 'status'} data-testid={`notice-${n.kind}`}>
          <span className="notice-icon" aria-hidden="true">
            {ICONS[n.kind]}
          </span>
          <div className="notice-body">
            <strong>{n.title}</strong>
            {n.text && <div className="notice-text">{n.text}</div>}
          </div>
          <button type="button" className="notice-close" aria-label="Dismiss" onClick={() => dismiss(n.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
