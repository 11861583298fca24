import { useEffect, useState } from 'react';
import { api, call, type NodeInfo, type Schemas } from '../api/client';
import { messageOf } from '../api/errors';
import { useEditor } from '../canvas/editor';

type Info = Schemas['SurrogateInfo'];
type Prediction = Schemas['PredictResponse'];

function fmt(value: number | null | undefined): string {
  return value === null || value === undefined ? '–' : Number(value.toPrecision(4)).toString();
}

// A surrogate's quality per target, and a form that predicts the targets at one point
// through the node's predict route.
export function SurrogatePanel({ node, metrics }: { node: NodeInfo; metrics: unknown }) {
  const workflowId = useEditor((s) => s.workflowId);
  const [info, setInfo] = useState<Info | null>(null);
  const [point, setPoint] = useState<Record<string, string>>({});
  const [answer, setAnswer] = useState<Prediction | null>(null);
  const [error, setError] = useState<string | null>(null);
  const path = { workflow_id: workflowId ?? '', node_id: node.node_id };

  useEffect(() => {
    if (!workflowId) return;
    call(api.GET('/workflows/{workflow_id}/smt_surrogate/{node_id}/info', { params: { path } })).then(setInfo, (failure) => setError(messageOf(failure)));
  }, [workflowId, node.node_id, node.execution_time]);

  const rows = Object.entries((metrics ?? {}) as Record<string, Schemas['SurrogateTargetMetrics']>);
  const predict = async () => {
    if (!info) return;
    const values = info.variables.map((v) => Number(point[v]));
    if (values.some((v) => !Number.isFinite(v))) {
      setError('Enter a number for every design variable.');
      return;
    }
    setError(null);
    try {
      setAnswer(await call(api.POST('/workflows/{workflow_id}/smt_surrogate/{node_id}/predict', { params: { path }, body: { points: [values] } })));
    } catch (failure) {
      setError(messageOf(failure));
    }
  };

  return (
    <div className="surrogate" data-testid="surrogate-panel">
      <table className="metrics">
        <thead>
          <tr>
            <th>Target</th>
            <th>R²</th>
            <th>RMSE</th>
            <th>Train</th>
            <th>Test</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(([target, m]) => (
            <tr key={target}>
              <td>{target}</td>
              <td>{fmt(m.r2)}</td>
              <td>{fmt(m.rmse)}</td>
              <td>{m.n_train}</td>
              <td>{m.n_test}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {info && (
        <form
          className="predict-form"
          onSubmit={(e) => {
            e.preventDefault();
            void predict();
          }}
        >
          <h4>Predict ({info.model_type})</h4>
          {info.variables.map((v) => (
            <label key={v}>
              {v}
              <input inputMode="decimal" value={point[v] ?? ''} onChange={(e) => setPoint({ ...point, [v]: e.target.value })} data-testid={`predict-${v}`} />
            </label>
          ))}
          <button type="submit" data-testid="predict-button">
            Predict
          </button>
        </form>
      )}
      {error && <p className="error-text">{error}</p>}
      {answer && (
        <table className="metrics" data-testid="predict-answer">
          <thead>
            <tr>
              {answer.targets.map((t) => (
                <th key={t}>{t}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            <tr>
              {(answer.predictions[0] ?? []).map((v, i) => (
                <td key={i}>
                  {fmt(v)}
                  {answer.variances?.[0]?.[i] != null && <span className="muted small"> ± {fmt(Math.sqrt(answer.variances[0][i] as number))}</span>}
                </td>
              ))}
            </tr>
          </tbody>
        </table>
      )}
    </div>
  );
}
