// Every pointer, key and touch gesture on links inside a displayed mail is caught here, in the
// capture phase, before the web view or the shell can act on it: clicks open through the
// analysis, forms never submit, hover and focus show the analysis, right click and long press
// open the link sheet.
import { analyzeLink } from './linkAnalysis';
import { linkState } from './linkState.svelte';
import { message, openAnalyzedLink } from './openLink';

export const LONG_PRESS_MS = 520;
export const LONG_PRESS_SLOP_PX = 10;
export const CLICK_SUPPRESS_MS = 400;

function linkOf(e: Event): Element | null {
  for (const n of e.composedPath()) {
    if (n instanceof Element && (n.localName === 'a' || n.localName === 'area') && n.hasAttribute('href')) return n;
  }
  return null;
}

// An in-page anchor scrolls within the mail; anything else goes through the analysis.
function openLinkElement(el: Element): void {
  const info = analyzeLink(el);
  if (info.druh !== 'kotva') {
    void openAnalyzedLink(info, false);
    return;
  }
  let name = info.href.slice(1);
  try {
    name = decodeURIComponent(name);
  } catch {
    // keep as written
  }
  const root = el.getRootNode() as Document | ShadowRoot;
  const target = root.getElementById?.(name) ?? root.querySelector?.(`[name="${CSS.escape(name)}"]`);
  target?.scrollIntoView({ behavior: 'smooth', block: 'start' });
}

export function attachLinkHandlers(container: Document | ShadowRoot | Element): () => void {
  const off: Array<() => void> = [];
  const on = <K extends string>(type: K, fn: (e: Event) => void, passive = false) => {
    const opts = { capture: true, passive };
    container.addEventListener(type, fn, opts);
    off.push(() => container.removeEventListener(type, fn, opts));
  };
  let hoveredEl: Element | null = null;
  let setHover = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let start = { x: 0, y: 0 };
  let pressed = false;
  const cancelPress = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const click = (e: Event) => {
    const me = e as MouseEvent;
    const wanted = (e.type === 'click' && me.button === 0) || (e.type === 'auxclick' && me.button === 1);
    const link = linkOf(e);
    if (!wanted || !link) return;
    e.preventDefault();
    e.stopPropagation();
    if (Date.now() < linkState.suppressClicksUntil) return;
    openLinkElement(link);
  };
  on('click', click);
  on('auxclick', click);
  on('mousedown', (e) => {
    if ((e as MouseEvent).button === 1 && linkOf(e)) e.preventDefault();
  });
  on('submit', (e) => {
    e.preventDefault();
    e.stopPropagation();
    message('Formulár v e-maile sa z bezpečnostných dôvodov neodosiela.');
  });

  const hover = (e: Event) => {
    const link = linkOf(e);
    if (link === hoveredEl) return;
    hoveredEl = link;
    linkState.hovered = link ? analyzeLink(link) : null;
    setHover = link !== null;
  };
  const leave = (e: Event) => {
    const next = (e as MouseEvent | FocusEvent).relatedTarget as Node | null;
    if (next && container.contains(next)) return;
    hoveredEl = null;
    if (setHover) linkState.hovered = null;
    setHover = false;
  };
  on('mouseover', hover);
  on('focusin', hover);
  on('mouseout', leave);
  on('focusout', leave);

  on('contextmenu', (e) => {
    const link = linkOf(e);
    if (!link) return;
    e.preventDefault();
    e.stopPropagation();
    linkState.sheet = analyzeLink(link);
  });

  on(
    'touchstart',
    (e) => {
      cancelPress();
      const t = e as TouchEvent;
      const link = linkOf(e);
      if (!link || t.touches.length !== 1) return;
      start = { x: t.touches[0].clientX, y: t.touches[0].clientY };
      timer = setTimeout(() => {
        timer = undefined;
        pressed = true;
        linkState.hovered = null;
        linkState.sheet = analyzeLink(link);
        navigator.vibrate?.(12);
      }, LONG_PRESS_MS);
    },
    true,
  );
  on(
    'touchmove',
    (e) => {
      const t = (e as TouchEvent).touches[0];
      if (t && (Math.abs(t.clientX - start.x) > LONG_PRESS_SLOP_PX || Math.abs(t.clientY - start.y) > LONG_PRESS_SLOP_PX))
        cancelPress();
    },
    true,
  );
  on('touchcancel', cancelPress, true);
  on('touchend', (e) => {
    cancelPress();
    if (!pressed) return;
    pressed = false;
    linkState.suppressClicksUntil = Date.now() + CLICK_SUPPRESS_MS;
    if (e.cancelable) e.preventDefault();
  });

  return () => {
    for (const f of off.splice(0)) f();
    cancelPress();
    if (setHover) linkState.hovered = null;
  };
}
