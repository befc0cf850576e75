import { mount } from 'svelte';
import App from './App.svelte';
import './styles/tokens.css';
import './styles/base.css';
import './styles/layout.css';
import './styles/window.css';
import './styles/settings.css';
import './styles/waiting.css';
import './styles/skin-pelinar.css';

const target = document.getElementById('app');
if (!target) throw new Error('#app missing');
export default mount(App, { target });
