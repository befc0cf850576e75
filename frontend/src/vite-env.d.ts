/// <reference types="svelte" />
/// <reference types="vite/client" />

// The build's date, "YYYY-MM-DD" (vite.config.ts).
declare const __PELINAR_BUILD_DATE__: string;
