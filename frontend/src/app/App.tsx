import { useEffect } from 'react';
import { useRoute } from './route';
import { Banner } from './Banner';
import { Notices } from './Notices';
import { loadCatalog } from './catalog';
import { connection } from './connection';
import { WorkflowList } from '../workflows/WorkflowList';
import { EditorPage } from '../canvas/EditorPage';

export function App() {
  const route = useRoute();
  useEffect(() => {
    void loadCatalog();
    return connection.onRecovery(() => void loadCatalog());
  }, []);
  return (
    <div className="app">
      <Banner />
      {route.page === 'list' ? <WorkflowList /> : <EditorPage workflowId={route.workflowId} />}
      <Notices />
    </div>
  );
}
