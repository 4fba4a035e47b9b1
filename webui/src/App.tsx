import { useEffect } from 'react';
import { reportDisplayScale } from './bridge';
import MiniLayoutProvider, { useMiniLayout } from './controls/MiniLayoutProvider';
import ScaledStage from './controls/ScaledStage';
import MainPanel from './panels/MainPanel';
import { MidiLearnProvider } from './panels/midiLearn';
import { OversamplingProvider } from './panels/oversampling';
import { KnobGroupDev } from './panels/popup';
import BackgroundHost from './visuals/BackgroundHost';
import { GraphicsProvider } from './visuals/graphics';

function Stage() {
  const { geometry } = useMiniLayout();
  return (
    <ScaledStage
      designWidth={geometry.width}
      designHeight={geometry.height}
      background={
        <div className="background-box" style={{ width: geometry.width, height: geometry.height }}>
          <BackgroundHost />
        </div>
      }
    >
      <MidiLearnProvider>
        <OversamplingProvider>
          <MainPanel />
        </OversamplingProvider>
      </MidiLearnProvider>
      <KnobGroupDev />
    </ScaledStage>
  );
}

export default function App() {
  useEffect(() => {
    reportDisplayScale();
  }, []);

  return (
    <div className="app-root">
      <GraphicsProvider>
        <MiniLayoutProvider>
          <Stage />
        </MiniLayoutProvider>
      </GraphicsProvider>
    </div>
  );
}
