import { useCallback, useMemo, useRef, useState, type DragEvent, type MouseEvent } from 'react';
import {
  Background,
  Controls,
  MiniMap,
  ReactFlow,
  useReactFlow,
  type Connection,
  type Edge,
  type EdgeChange,
  type FinalConnectionState,
  type OnConnectEnd,
} from '@xyflow/react';
import { useCatalog } from '../app/catalog';
import { NodeCard } from './NodeCard';
import { ConnectionPreview } from './ConnectionPreview';
import { NODE_TYPE_MIME } from './Palette';
import { QuickAdd, type QuickAddRequest } from './QuickAdd';
import { edgeId } from './graphApi';
import { onNodesChange, setSelectedEdges, setViewport, useEditor, type CardNode } from './editor';
import { addNode, connect } from './edits';

const nodeTypes = { card: NodeCard };

// The overview repeats each node's status colour; the cards themselves say it in words too.
const STATUS_COLOURS: Record<string, string> = {
  pending: '#b8bfca',
  running: '#2f6fde',
  completed: '#1f8a4c',
  cached: '#0f7c86',
  failed: '#c8352e',
};

function minimapColour(node: CardNode): string {
  return STATUS_COLOURS[useEditor.getState().run.nodes[node.id]?.status ?? 'pending'] ?? '#b8bfca';
}

export interface CanvasApi {
  openQuickAdd(): void;
  center(): { x: number; y: number };
}

export function Canvas({ apiRef }: { apiRef: React.MutableRefObject<CanvasApi | null> }) {
  const flow = useReactFlow<CardNode>();
  const wrapper = useRef<HTMLDivElement>(null);
  const flowNodes = useEditor((s) => s.flowNodes);
  const edges = useEditor((s) => s.edges);
  const pendingEdges = useEditor((s) => s.pendingEdges);
  const selectedEdges = useEditor((s) => s.selectedEdges);
  const verdicts = useEditor((s) => s.verdicts);
  const viewport = useEditor((s) => s.viewport);
  // The running nodes as one text, so the edges are drawn again only when that set changes.
  const running = useEditor((s) =>
    Object.entries(s.run.nodes)
      .filter(([, n]) => n.status === 'running')
      .map(([id]) => id)
      .join('\n'),
  );
  const [quickAdd, setQuickAdd] = useState<QuickAddRequest | null>(null);
  // Fitting is decided once, when the workflow opens: a saved viewport wins, an empty canvas
  // keeps the default view so the first node lands where it was dropped.
  const [fitAtOpen] = useState(() => !viewport && flowNodes.length > 0);
  const pointer = useRef({ x: 0, y: 0 });

  const flowEdges = useMemo<Edge[]>(() => {
    const busy = new Set(running.split('\n'));
    const shown: Edge[] = edges.map((e) => {
      const id = edgeId(e);
      const pending = pendingEdges[id];
      const verdict = verdicts[id];
      const conversion = verdict?.issues.find((issue) => issue.code === 'TYPE_CONVERSION');
      const score = conversion?.details?.compatibility_score;
      return {
        id,
        source: e.source,
        target: e.target,
        sourceHandle: e.sourceKey,
        targetHandle: e.targetKey,
        selected: selectedEdges.includes(id),
        animated: busy.has(e.source) || busy.has(e.target),
        className: pending?.state === 'removing' ? 'edge-removing' : conversion ? 'edge-converted' : '',
        ...(typeof score === 'number' ? { label: `≈ ${score.toFixed(2)}`, ariaLabel: conversion?.message } : {}),
      };
    });
    for (const [id, pending] of Object.entries(pendingEdges)) {
      if (pending.state !== 'adding') continue;
      const e = pending.edge;
      shown.push({ id: `pending:${id}`, source: e.source, target: e.target, sourceHandle: e.sourceKey, targetHandle: e.targetKey, className: 'edge-adding', animated: true, selectable: false });
    }
    return shown;
  }, [edges, pendingEdges, selectedEdges, verdicts, running]);

  const toFlow = useCallback((x: number, y: number) => flow.screenToFlowPosition({ x, y }), [flow]);

  const openQuickAdd = useCallback(
    (screen: { x: number; y: number }, from?: QuickAddRequest['from']) => {
      setQuickAdd({ screen, flow: toFlow(screen.x, screen.y), ...(from ? { from } : {}) });
    },
    [toFlow],
  );

  apiRef.current = {
    openQuickAdd: () => {
      const box = wrapper.current?.getBoundingClientRect();
      const inside = box && pointer.current.x >= box.left && pointer.current.x <= box.right && pointer.current.y >= box.top && pointer.current.y <= box.bottom;
      openQuickAdd(inside ? pointer.current : { x: (box?.left ?? 0) + (box?.width ?? 600) / 2, y: (box?.top ?? 0) + (box?.height ?? 400) / 3 });
    },
    center: () => {
      const box = wrapper.current?.getBoundingClientRect();
      return toFlow((box?.left ?? 0) + (box?.width ?? 600) / 2 - 120, (box?.top ?? 0) + (box?.height ?? 400) / 2 - 60);
    },
  };

  const onConnect = useCallback((c: Connection) => {
    if (!c.sourceHandle || !c.targetHandle) return;
    void connect({ source: c.source, target: c.target, sourceKey: c.sourceHandle, targetKey: c.targetHandle });
  }, []);

  // A drag off a port that ends on empty canvas offers the node types that can join the port.
  const onConnectEnd: OnConnectEnd = useCallback(
    (event: globalThis.MouseEvent | TouchEvent, state: FinalConnectionState) => {
      if (state.isValid === true || state.toHandle || state.toNode || !state.fromHandle?.id || !state.fromNode) return;
      const target = event.target as Element | null;
      if (!target || target.closest('.react-flow__node') || !target.closest('.react-flow')) return;
      const info = useCatalog.getState().types[useEditor.getState().nodes[state.fromNode.id]?.node_type ?? ''];
      const side = state.fromHandle.type;
      const type = side === 'source' ? info?.output_schema[state.fromHandle.id] : info?.input_schema[state.fromHandle.id];
      if (!type) return;
      const point = 'changedTouches' in event ? (event.changedTouches[0] ?? { clientX: 0, clientY: 0 }) : event;
      openQuickAdd({ x: point.clientX, y: point.clientY }, { nodeId: state.fromNode.id, key: state.fromHandle.id, side, type });
    },
    [openQuickAdd],
  );

  const onEdgesChange = useCallback((changes: EdgeChange[]) => {
    const selection = new Set(useEditor.getState().selectedEdges);
    let changed = false;
    for (const change of changes) {
      if (change.type !== 'select') continue;
      changed = true;
      if (change.selected) selection.add(change.id);
      else selection.delete(change.id);
    }
    if (changed) setSelectedEdges([...selection]);
  }, []);

  const onDrop = useCallback(
    (event: DragEvent) => {
      const nodeType = event.dataTransfer.getData(NODE_TYPE_MIME);
      if (!nodeType) return;
      event.preventDefault();
      const p = toFlow(event.clientX, event.clientY);
      void addNode(nodeType, { x: p.x - 120, y: p.y - 30 });
    },
    [toFlow],
  );

  const onDoubleClick = useCallback(
    (event: MouseEvent) => {
      if ((event.target as Element).classList.contains('react-flow__pane')) openQuickAdd({ x: event.clientX, y: event.clientY });
    },
    [openQuickAdd],
  );

  return (
    <div
      className="canvas"
      ref={wrapper}
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes(NODE_TYPE_MIME)) {
          e.preventDefault();
          e.dataTransfer.dropEffect = 'copy';
        }
      }}
      onDrop={onDrop}
      onDoubleClick={onDoubleClick}
      onMouseMove={(e) => {
        pointer.current = { x: e.clientX, y: e.clientY };
      }}
      data-testid="canvas"
    >
      <ReactFlow<CardNode>
        nodes={flowNodes}
        edges={flowEdges}
        nodeTypes={nodeTypes}
        onNodesChange={onNodesChange}
        onEdgesChange={onEdgesChange}
        onConnect={onConnect}
        onConnectEnd={onConnectEnd}
        onMoveEnd={(_event, v) => setViewport(v)}
        {...(viewport ? { defaultViewport: viewport } : {})}
        fitView={fitAtOpen}
        fitViewOptions={{ maxZoom: 1 }}
        deleteKeyCode={null}
        zoomOnDoubleClick={false}
        minZoom={0.1}
        maxZoom={2}
        selectionOnDrag={false}
        multiSelectionKeyCode={['Meta', 'Control', 'Shift']}
        proOptions={{ hideAttribution: false }}
      >
        <Background gap={20} />
        <ConnectionPreview />
        <MiniMap<CardNode> pannable zoomable ariaLabel="Overview of the workflow" nodeStrokeWidth={3} nodeColor={minimapColour} />
        <Controls showInteractive={false} />
      </ReactFlow>
      {quickAdd && (
        <QuickAdd
          request={quickAdd}
          onClose={() => setQuickAdd(null)}
          onPick={(nodeType) => {
            const request = quickAdd;
            setQuickAdd(null);
            void addNode(nodeType, { x: request.flow.x - 20, y: request.flow.y - 30 }, request.from ? { connect: { nodeId: request.from.nodeId, key: request.from.key, side: request.from.side } } : {});
          }}
        />
      )}
    </div>
  );
}
