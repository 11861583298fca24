import { useEffect, useState } from 'react';
import { useConnection } from './connection';

// Says so when the service cannot be reached, and for how long; disappears on recovery.
export function Banner() {
  const { online, lostSince } = useConnection();
  const [, tick] = useState(0);
  useEffect(() => {
    if (online) return;
    const timer = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [online]);
  if (online || lostSince === null) return null;
  const seconds = Math.max(0, Math.round((Date.now() - lostSince) / 1000));
  return (
    <div className="banner" role="alert" data-testid="service-banner">
      <span aria-hidden="true">⚠</span> The service cannot be reached (for {seconds} s). Changes are not saved
      until it answers again; this page keeps trying.
    </div>
  );
}
