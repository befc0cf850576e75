// Platform tests on the web view's user agent. The same front end serves builds for other
// platforms; on the Linux desktop both are false.

function userAgent(): string {
  return globalThis.navigator?.userAgent ?? '';
}

export function isAndroid(ua = userAgent()): boolean {
  return /android/i.test(ua);
}

export function isIos(ua = userAgent(), touchPoints = globalThis.navigator?.maxTouchPoints ?? 0): boolean {
  return /iPhone|iPad|iPod/.test(ua) || (ua.includes('Macintosh') && touchPoints > 1);
}

// A Linux desktop: ambient animations are left out there.
export function isLinuxDesktop(ua = userAgent()): boolean {
  return ua.includes('Linux') && !ua.includes('Android');
}
