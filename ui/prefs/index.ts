export * from './prefs';
export { readStored, writeStored } from './storage';
