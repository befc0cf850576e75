import { describe, expect, it } from 'vitest';
import { failureText, sayLibraryText } from './libraryText';

describe('library texts the page receives', () => {
  it.each([
    // the five common cases, in the words of libcurl, the resolver, WebKit/Chromium, GnuTLS and GIO
    ['Could not resolve host: sync.pelinar.sk', 'server s týmto názvom sa nenašiel (Could not resolve host: sync.pelinar.sk)'],
    ["Couldn't resolve host name", "server s týmto názvom sa nenašiel (Couldn't resolve host name)"],
    [
      'failed to lookup address information: Name or service not known',
      'server s týmto názvom sa nenašiel (failed to lookup address information: Name or service not known)',
    ],
    ['net::ERR_NAME_NOT_RESOLVED', 'server s týmto názvom sa nenašiel (net::ERR_NAME_NOT_RESOLVED)'],
    [
      'Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused',
      'server odmietol spojenie (Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused)',
    ],
    ['Operation timed out after 15001 milliseconds', 'server neodpovedal včas (Operation timed out after 15001 milliseconds)'],
    ['Timeout was reached', 'server neodpovedal včas (Timeout was reached)'],
    [
      'SSL certificate problem: unable to get local issuer certificate',
      'certifikát servera nie je dôveryhodný (SSL certificate problem: unable to get local issuer certificate)',
    ],
    ['Unacceptable TLS certificate', 'certifikát servera nie je dôveryhodný (Unacceptable TLS certificate)'],
    ['net::ERR_CERT_AUTHORITY_INVALID', 'certifikát servera nie je dôveryhodný (net::ERR_CERT_AUTHORITY_INVALID)'],
    [
      'No application is registered as handling this file',
      'žiadna aplikácia v počítači nevie otvoriť tento typ súboru (No application is registered as handling this file)',
    ],
    // the shell's frame stays in front
    [
      'sťahovanie https://pelinar.sk/aktualizacie/latest.json zlyhalo: Could not resolve host: pelinar.sk',
      'sťahovanie https://pelinar.sk/aktualizacie/latest.json zlyhalo: server s týmto názvom sa nenašiel (Could not resolve host: pelinar.sk)',
    ],
  ])('%s', (library, said) => {
    expect(sayLibraryText(library)).toBe(said);
  });

  it.each([
    // already said where it was made: unchanged, never twice
    'Zorvelo nedostupné: server odmietol spojenie (Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server)',
    'žiadna aplikácia v počítači nevie otvoriť tento odkaz (Operation not supported)',
    // other failures keep their words
    'Not allowed to open path /etc/passwd',
    'The requested URL returned error: 404',
    'podpis aktualizácie nesedí: kľúč nesedí',
    'Permission denied',
    'IMAP: NO [AUTHENTICATIONFAILED] Authentication failed.',
    '',
  ])('%s passes through', (text) => {
    expect(sayLibraryText(text)).toBe(text);
  });

  it('reads a rejection of any kind', () => {
    expect(failureText(new Error('Connection refused'))).toBe('server odmietol spojenie (Connection refused)');
    expect(failureText('Timeout was reached')).toBe('server neodpovedal včas (Timeout was reached)');
    expect(failureText(42)).toBe('42');
  });
});
