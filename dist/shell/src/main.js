// The shell page's main script: records the start-up and mounts the screen.
import { App } from './app.js';
import { recordComponentError, recordMounted, recordStartup } from './startup_records.js';
import { mountApp } from './view.js';

recordStartup();
mountApp(document.getElementById('app'), App, { onError: recordComponentError });
recordMounted();
