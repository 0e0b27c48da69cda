// A small component runtime: reactive state, a render function that returns
// a tree of h() nodes, a mount hook and one application-wide error handler.
// Re-rendering patches the existing elements in place, so CSS transitions
// (the progress bar's width) run.

export function h(tag, props = {}, children = []) {
  const list = Array.isArray(children) ? children : [children];
  return { tag, props, children: list.map((child) => (typeof child === 'number' ? String(child) : child)) };
}

function kindOf(node) {
  if (node === null || node === undefined || node === false) return 'empty';
  return typeof node === 'string' ? 'text' : node.tag;
}

function setProps(element, oldProps, newProps, handle) {
  for (const name of Object.keys(oldProps)) {
    if (!(name in newProps) && !name.startsWith('on')) element.removeAttribute(name);
  }
  for (const [name, value] of Object.entries(newProps)) {
    if (name.startsWith('on')) {
      element.__handlers ??= {};
      const type = name.slice(2).toLowerCase();
      if (!element.__handlers[type]) element.addEventListener(type, (event) => handle(element.__handlers[type], event));
      element.__handlers[type] = value;
    } else if (value === null || value === undefined || value === false) {
      element.removeAttribute(name);
    } else if (oldProps[name] !== value || element.getAttribute(name) !== String(value)) {
      element.setAttribute(name, value === true ? '' : String(value));
    }
  }
}

function create(node, handle) {
  const kind = kindOf(node);
  if (kind === 'empty') return document.createComment('');
  if (kind === 'text') return document.createTextNode(node);
  const element = document.createElement(node.tag);
  setProps(element, {}, node.props, handle);
  for (const child of node.children) element.appendChild(create(child, handle));
  return element;
}

function patch(parent, dom, oldNode, newNode, handle) {
  const kind = kindOf(newNode);
  if (!dom || kind !== kindOf(oldNode)) {
    const fresh = create(newNode, handle);
    if (dom) parent.replaceChild(fresh, dom);
    else parent.appendChild(fresh);
    return;
  }
  if (kind === 'empty') return;
  if (kind === 'text') {
    if (dom.data !== newNode) dom.data = newNode;
    return;
  }
  setProps(dom, oldNode.props, newNode.props, handle);
  const count = Math.max(oldNode.children.length, newNode.children.length);
  for (let i = count - 1; i >= newNode.children.length; i -= 1) dom.removeChild(dom.childNodes[i]);
  for (let i = 0; i < newNode.children.length; i += 1) {
    patch(dom, dom.childNodes[i], oldNode.children[i], newNode.children[i], handle);
  }
}

// component(app) returns a render function; app offers reactive(initial) and
// onMounted(hook). onError(error, where) receives every failure of render,
// hooks and event handlers.
export function mountApp(root, component, { onError }) {
  let tree = null;
  let scheduled = false;
  const mountedHooks = [];
  const guard = (where, work) => {
    try {
      return work();
    } catch (error) {
      onError(error, where);
      return undefined;
    }
  };
  const handle = (handler, event) => guard('component event handler', () => handler(event));

  const render = guard('setup function', () => component({
    reactive(initial) {
      return new Proxy(initial, {
        set(target, key, value) {
          target[key] = value;
          scheduleRender();
          return true;
        },
      });
    },
    onMounted(hook) {
      mountedHooks.push(hook);
    },
  }));

  function update() {
    scheduled = false;
    guard('render function', () => {
      const next = render();
      if (tree === null) root.replaceChildren();
      patch(root, root.firstChild, tree, next, handle);
      tree = next;
    });
  }
  function scheduleRender() {
    if (scheduled || tree === null) return;
    scheduled = true;
    queueMicrotask(update);
  }

  if (!render) return;
  update();
  for (const hook of mountedHooks) guard('mounted hook', hook);
}
