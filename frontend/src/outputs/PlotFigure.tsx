import { useEffect, useRef, useState } from 'react';

import { loadPlotly } from './plotly';

interface Figure {
  data: unknown[];
  layout?: Record<string, unknown>;
}

// A plotly.js figure ({data, layout}) as the interactive_plot node makes it. The library is its
// own file, loaded the first time a figure is drawn.
export default function PlotFigure({ figure }: { figure: Figure }) {
  const box = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const el = box.current;
    void loadPlotly()
      .then((plotly) => {
        if (!live || !el) return;
        return plotly.newPlot(el, figure.data, { autosize: true, margin: { t: 40, r: 10, b: 40, l: 50 }, ...figure.layout }, { responsive: true, displaylogo: false });
      })
      .catch((failure: unknown) => live && setError(String(failure)));
    return () => {
      live = false;
      if (el) void loadPlotly().then((plotly) => plotly.purge(el), () => undefined);
    };
  }, [figure]);
  if (error) return <p className="error-text">The figure could not be drawn: {error}</p>;
  return <div ref={box} className="plot" data-testid="plot-figure" />;
}
