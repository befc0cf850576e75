// Ammonia with the display policy for received mail, driven over stdin/stdout by
// bench/sanitize_ammonia_bench so that both sanitizers run interleaved on the same bytes.
//
// Commands, one a line; answers are one line unless said otherwise:
//   load <len>\n<len bytes>   keeps an input, answers "ok <id>"
//   time <id> <reps>          cleans input <id> <reps> times, answers "<CPU nanoseconds> <bytes out>"
//   out <id>                  answers "<len>" and then the cleaned bytes of input <id>
//   quit
use std::collections::{HashMap, HashSet};
use std::io::{self, BufRead, Read, Write};

// CPU time of this thread in nanoseconds (the driver measures its own side the same way).
fn thread_nanos() -> u128 {
    let mut ts = libc::timespec { tv_sec: 0, tv_nsec: 0 };
    unsafe { libc::clock_gettime(libc::CLOCK_THREAD_CPUTIME_ID, &mut ts) };
    ts.tv_sec as u128 * 1_000_000_000 + ts.tv_nsec as u128
}

fn display_policy() -> ammonia::Builder<'static> {
    // Ammonia's defaults are the base policy; the display policy widens them.
    let mut b = ammonia::Builder::default();
    b.rm_clean_content_tags(&["style"]);
    b.add_tags(&[
        "style", "center", "font", "table", "tbody", "thead", "tr", "td", "th", "img", "span",
    ]);
    b.add_generic_attributes(&[
        "style",
        "class",
        "align",
        "valign",
        "width",
        "height",
        "bgcolor",
        "color",
        "border",
        "cellpadding",
        "cellspacing",
    ]);
    let schemes: HashSet<&'static str> = ["http", "https", "mailto", "cid", "data"].iter().copied().collect();
    b.url_schemes(schemes);
    b.url_relative(ammonia::UrlRelative::PassThrough);
    b.link_rel(Some("noopener noreferrer"));
    b.strip_comments(true);
    b
}

fn main() {
    let policy = display_policy();
    let stdin = io::stdin();
    let mut input = stdin.lock();
    let stdout = io::stdout();
    let mut out = io::BufWriter::new(stdout.lock());
    let mut inputs: HashMap<usize, String> = HashMap::new();
    let mut line = String::new();
    loop {
        line.clear();
        if input.read_line(&mut line).unwrap_or(0) == 0 {
            break;
        }
        let words: Vec<&str> = line.split_whitespace().collect();
        match words.as_slice() {
            ["load", len] => {
                let len: usize = len.parse().expect("length");
                let mut bytes = vec![0u8; len];
                input.read_exact(&mut bytes).expect("input bytes");
                let id = inputs.len();
                inputs.insert(id, String::from_utf8_lossy(&bytes).into_owned());
                writeln!(out, "ok {}", id).unwrap();
            }
            ["time", id, reps] => {
                let html = &inputs[&id.parse::<usize>().expect("id")];
                let reps: u32 = reps.parse().expect("reps");
                // The bytes produced go into the answer, so no round can be optimised away.
                let mut produced = 0usize;
                let start = thread_nanos();
                for _ in 0..reps {
                    produced += policy.clean(html).to_string().len();
                }
                writeln!(out, "{} {}", thread_nanos() - start, produced).unwrap();
            }
            ["out", id] => {
                let cleaned = policy.clean(&inputs[&id.parse::<usize>().expect("id")]).to_string();
                writeln!(out, "{}", cleaned.len()).unwrap();
                out.write_all(cleaned.as_bytes()).unwrap();
            }
            ["quit"] => break,
            _ => panic!("unknown command: {}", line.trim_end()),
        }
        out.flush().unwrap();
    }
}
