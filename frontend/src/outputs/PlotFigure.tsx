import { useEffect, useRef, useState } from 'react';

interface Figure {
  data: unknown[];
  layout?: Record<string, unknown>;
}

interface PlotlyModule {
  newPlot(el: HTMLElement, data: unknown[], layout?: Record<string, unknown>, config?: Record<string, unknown>): Promise<unknown>;
  purge(el: HTMLElement): void;
}

// A plotly.js figure ({data, layout}) as the interactive_plot node makes it. The library is its
// own chunk, loaded the first time a figure is drawn.
export default function PlotFigure({ figure }: { figure: Figure }) {
  const box = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const el = box.current;
    void import('plotly.js-dist-min')
      .then((module) => {
        const plotly = ((module as { default?: PlotlyModule }).default ?? module) as PlotlyModule;
        if (!live || !el) return;
        return plotly.newPlot(el, figure.data, { autosize: true, margin: { t: 40, r: 10, b: 40, l: 50 }, ...figure.layout }, { responsive: true, displaylogo: false });
      })
      .catch((failure: unknown) => live && setError(String(failure)));
    return () => {
      live = false;
      if (el) void import('plotly.js-dist-min').then((module) => (((module as { default?: PlotlyModule }).default ?? module) as PlotlyModule).purge(el));
    };
  }, [figure]);
  if (error) return <p className="error-text">The figure could not be drawn: {error}</p>;
  return <div ref={box} className="plot" data-testid="plot-figure" />;
}
