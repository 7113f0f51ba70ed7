// Highlighting for SAOL orchestras and SASL scores: small stream tokenizers, enough to tell keywords,
// the standard names, numbers, strings and comments apart.
import { StreamLanguage } from '@codemirror/language';

const words = (s) => new Set(s.split(/\s+/));

const saolKeywords = words(`aopcode asig else exports extend global if imports inchannels instr interp iopcode
  ivar kopcode krate ksig map oparray opcode outbus outchannels output preset return route send sequence
  spatialize srate table tablemap template turnoff while with xsig`);
const saolNames = words(`s_rate k_rate inchan outchan time dur MIDIctrl MIDItouch MIDIbend input inGroup
  released cpuload position direction listenerPosition listenerDirection minFront maxFront minBack maxBack
  params channel preset input_bus output_bus settune`);

function tokenizer(keywords, names) {
  return {
    token(stream, state) {
      if (state.inComment) {
        if (stream.skipTo('*/')) { stream.match('*/'); state.inComment = false; } else stream.skipToEnd();
        return 'comment';
      }
      if (stream.eatSpace()) return null;
      if (stream.match('//')) { stream.skipToEnd(); return 'comment'; }
      if (stream.match('/*')) { state.inComment = true; return 'comment'; }
      if (stream.match(/^"([^"\\]|\\.)*"?/)) return 'string';
      if (stream.match(/^(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?/)) return 'number';
      if (stream.match(/^[A-Za-z_][A-Za-z0-9_]*/)) {
        const w = stream.current();
        if (keywords.has(w)) return 'keyword';
        if (names.has(w)) return 'variableName.standard';
        return stream.peek() === '(' ? 'variableName.function' : 'variableName';
      }
      if (stream.match(/^[-+*\/<>=!&|?:^]+/)) return 'operator';
      stream.next();
      return 'punctuation';
    },
    startState: () => ({ inComment: false }),
    languageData: { commentTokens: { line: '//' } },
  };
}

export const saol = StreamLanguage.define({ name: 'saol', ...tokenizer(saolKeywords, saolNames) });
export const sasl = StreamLanguage.define({ name: 'sasl', ...tokenizer(words('tempo table control end'), new Set()) });
