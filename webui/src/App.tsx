import { useEffect } from 'react';
import { DESIGN_H, DESIGN_W, emitToBackend, reportDisplayScale } from './bridge';
import DevPanel from './panels/DevPanel';

export default function App() {
  useEffect(() => {
    reportDisplayScale();
    emitToBackend('setDesignSize', { w: DESIGN_W, h: DESIGN_H });
  }, []);

  return (
    <main className="app">
      <DevPanel />
    </main>
  );
}
