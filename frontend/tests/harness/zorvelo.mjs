// The companion server's stand-in (tests/peers/zorvelo_standin.py) for the browser tests: the
// guard that skips a test without it (and fails it under scripts/test, which starts the peers),
// and its control routes, through which each test keeps a tenant of its own.
import { peersReady } from './dovecot.mjs';

export function requireZorvelo(name) {
  if (peersReady() && process.env.ZORVELO_URL) return;
  const required = !!process.env.PELINAR_REQUIRE_PEERS;
  console.log(required ? `FAIL ${name}: the test peers are not running` : `skip ${name}: no test peers (tests/peers/start)`);
  console.log(`browser: 0 passed, ${required ? 1 : 0} failed`);
  process.exit(required ? 1 : 0);
}

// POST /_ctl/tenants, PUT /_ctl/t/<id>/state, GET /_ctl/t/<id>/requests and …/state.
export async function control(method, path, body) {
  const r = await fetch(`${process.env.ZORVELO_PLAIN_URL}${path}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return r.json();
}

// What the stand-in found wrong with the tenant's requests, one line each.
export async function violations(tenantId) {
  const requests = await control('GET', `/_ctl/t/${tenantId}/requests`);
  return requests.flatMap((r) => r.violations.map((v) => `${r.method} ${r.path}: ${v}`));
}
