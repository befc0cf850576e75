// What the back end's AI task answers: the model's text, the links it contains, the guard's
// findings and where it ran.
export interface AiNalez {
  druh: string;
  popis: string;
  ukazka?: string;
}

export interface AiOdkaz {
  url: string;
  host: string;
  v_emaile: boolean;
}

export interface AiVysledok {
  text: string;
  odkazy: AiOdkaz[];
  nalezy: AiNalez[];
  poskytovatel: string;
  model: string;
  mimo_zariadenia: boolean;
  styl_ukazok?: number;
}

// Text made ready for the model, with what was left out of it.
export interface AiText {
  text: string;
  nalezy: AiNalez[];
}

export interface AiNastavenie {
  enabled?: boolean;
  provider?: string;
  ollama_model?: string;
  ollama_url?: string;
  ollama_autostart?: boolean;
  suhlas_mimo_zariadenia?: boolean;
  styl_z_odoslanych?: boolean;
  [key: string]: unknown;
}
