import { BOUND_PARAM_IDS, getInitialisationData, isNativeBridgeAvailable } from '../bridge';
import EventLog from './EventLog';
import ParamRow from './ParamRow';

/** Working page on the real bridge until the control surface takes its place. */
export default function DevPanel() {
  const version = getInitialisationData<string>('pluginVersion');
  return (
    <section className="dev-panel">
      <h1 className="dev-title">THE LUMOR</h1>
      <p className="dev-status">
        {isNativeBridgeAvailable ? 'bridge: native' : 'bridge: none'} · v
        {typeof version === 'string' ? version : 'dev'}
      </p>
      <div className="dev-params">
        {BOUND_PARAM_IDS.map((id) => (
          <ParamRow key={id} id={id} />
        ))}
      </div>
      <EventLog />
    </section>
  );
}
