// plotly.js, loaded the first time a figure is drawn. Its package is a ready, minified browser
// build, so the bundler copies it as a file of its own (`?url`: hashed name, no parsing, which
// took most of the front end's build) and the page runs it with a script element; it defines
// `window.Plotly`. A failed load is forgotten, so the next figure tries again.
import plotlyUrl from 'plotly.js-dist-min/plotly.min.js?url';

export interface PlotlyModule {
  newPlot(el: HTMLElement, data: unknown[], layout?: Record<string, unknown>, config?: Record<string, unknown>): Promise<unknown>;
  purge(el: HTMLElement): void;
}

let loading: Promise<PlotlyModule> | null = null;

export function loadPlotly(): Promise<PlotlyModule> {
  loading ??= new Promise<PlotlyModule>((resolve, reject) => {
    const script = document.createElement('script');
    script.src = plotlyUrl;
    script.async = true;
    script.onload = () => {
      const plotly = (window as unknown as { Plotly?: PlotlyModule }).Plotly;
      if (plotly) resolve(plotly);
      else reject(new Error(`${plotlyUrl} did not define Plotly`));
    };
    script.onerror = () => reject(new Error(`${plotlyUrl} could not be loaded`));
    document.head.appendChild(script);
  }).catch((failure: unknown) => {
    loading = null;
    throw failure;
  });
  return loading;
}
