// The demo switch: demo mode is on exactly while local storage holds "1" under
// "pelinar.ukazka" (unreadable storage counts as off). Starting or stopping it drops the demo
// store, so the next demo command builds it afresh.
import { STORAGE_KEYS, readText, removeKey, writeText } from '../frame/storage';
import { dropDemoStore } from './store';

export function ukazkaOn(): boolean {
  return readText(STORAGE_KEYS.demo) === '1';
}

export function ukazkaStart(): void {
  writeText(STORAGE_KEYS.demo, '1');
  dropDemoStore();
}

export function ukazkaStop(): void {
  removeKey(STORAGE_KEYS.demo);
  dropDemoStore();
}
