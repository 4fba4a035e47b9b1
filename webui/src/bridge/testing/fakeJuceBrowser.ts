// Init-script entry for browser tests: installs the fake before the page's scripts run and
// leaves it on window.__fakeJuce for the test to drive and inspect.
import { installFakeJuce } from './fakeJuce';

(window as unknown as { __fakeJuce: unknown }).__fakeJuce = installFakeJuce({ delivery: 'task' });
