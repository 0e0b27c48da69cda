// Calls the host through every part of the bridge and reports what came back.
const outcome = async (promise) => {
  try {
    return { ok: await promise };
  } catch (error) {
    return { err: error instanceof Error ? `Error: ${error.message}` : error };
  }
};

(async () => {
  const host = window.__host;
  const results = {};
  results.echo = await outcome(host.invoke('echo', { a: 1, text: 'grüße' }));
  results.fail = await outcome(host.invoke('fail'));
  results.unknown = await outcome(host.invoke('no_such_command'));
  results.later = await Promise.all([3, 1, 2].map((n) => outcome(host.invoke('answer_later', { n }))));
  results.bytes = await outcome(host.invoke('bytes', new Uint8Array([0, 1, 255])));

  const event = new Promise((resolve) => host.listen('ping', resolve));
  const stopped = host.listen('ping', () => { results.unlistened = 'called'; });
  stopped();
  await host.invoke('emit', { event: 'ping', payload: { n: 1 } });
  results.event = await event;

  const messages = [];
  const channel = await new Promise((resolve) => {
    const made = host.channel((message) => {
      messages.push(message);
      if (messages.length === 3) resolve(made);
    });
    host.invoke('send_on_channel', { nested: { onProgress: made }, count: 3 });
  });
  results.channel = messages;
  channel.close();
  results.after_close = await outcome(host.invoke('send_again'));

  const icon = await outcome(host.windowIcon());
  results.icon = icon;
  results.frozen = Object.isFrozen(host);

  await host.invoke('report', results);
})();
