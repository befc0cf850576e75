// The shell's own behaviour inside the page, injected at document start into the app origin's
// top frame (the page's scripts stay the front end's; this is what a desktop shell adds):
//  - drag areas: a primary-button press on an element that itself carries the attribute
//    data-pelinar-drag-region starts a window move; a double click toggles maximize; a press on
//    a clickable element never moves the window;
//  - link takeover of the opener: a primary click (neither Meta nor Alt, default not prevented
//    by the page) on a link with an href and target "_blank" or Ctrl or Shift held, whose scheme
//    is http:, https:, mailto: or tel:, goes to "plugin:opener|open_url" instead;
//  - tooltips that follow the page: the web view updates a native tooltip only when the pointer
//    moves, so one whose element went away under a still pointer (a dialog closed by a key or a
//    click) would stay on screen. When the page changes and the title under the pointer is no
//    longer the one it last moved over, "plugin:window|internal_refresh_tooltip" asks the shell
//    to let the web view look at the page under the pointer again.
#pragma once

namespace pelinar::shell {

inline constexpr const char* kPageScript = R"JS((() => {
  const post = (cmd, args) => {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelinar;
    if (h) h.postMessage(JSON.stringify({ cmd, args })).catch(() => {});
  };
  const ATTR = 'data-pelinar-drag-region';
  const clickable = (el) => {
    const tag = el.tagName;
    if (['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'OPTION', 'SUMMARY'].includes(tag)) return true;
    if (el.isContentEditable || el.hasAttribute('tabindex')) return true;
    const role = el.getAttribute('role');
    return role !== null && ['button', 'link', 'checkbox', 'menuitem', 'tab', 'switch', 'option', 'radio'].includes(role);
  };
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute(ATTR) || clickable(t)) return;
    e.preventDefault();
    post(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging', {});
  }, true);
  window.addEventListener('click', (e) => {
    if (e.button !== 0 || e.metaKey || e.altKey || e.defaultPrevented) return;
    const a = e.composedPath().find((n) => n instanceof Element && n.tagName === 'A');
    if (!a || !a.hasAttribute('href')) return;
    if (!(a.getAttribute('target') === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    post('plugin:opener|open_url', { url: url.href });
  });
  // The tooltip the web view shows is the title nearest above the element under the pointer.
  const titleAt = (x, y) => {
    for (let el = document.elementFromPoint(x, y); el; el = el.parentElement) if (el.title) return el.title;
    return '';
  };
  let pointer = null;
  let shown = '';
  window.addEventListener('mousemove', (e) => {
    pointer = { x: e.clientX, y: e.clientY };
    shown = titleAt(e.clientX, e.clientY);
  }, true);
  window.addEventListener('mouseout', (e) => { if (!e.relatedTarget) pointer = null; }, true);
  let pending = 0;
  const recheck = () => {
    pending = 0;
    if (!pointer || titleAt(pointer.x, pointer.y) === shown) return;
    shown = titleAt(pointer.x, pointer.y);
    post('plugin:window|internal_refresh_tooltip', {});
  };
  new MutationObserver(() => { pending ||= setTimeout(recheck, 60); })
    .observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['title', 'class', 'hidden', 'style'] });
})();)JS";

}  // namespace pelinar::shell
