//! "D code cp..." for every two-byte code encoding_rs's big5 reads, "E cp bytes..."
//! for every code point it writes.
use encoding_rs::{DecoderResult, EncoderResult, BIG5};
use std::io::Write;

fn main() {
    let mut out = std::io::BufWriter::new(std::io::stdout());
    for lead in 0x81u32..0xFF {
        for trail in (0x40u32..0x7F).chain(0xA1..0xFF) {
            let b = [lead as u8, trail as u8];
            let mut d = BIG5.new_decoder_without_bom_handling();
            let mut s = String::with_capacity(16);
            let (res, _) = d.decode_to_string_without_replacement(&b, &mut s, true);
            if res == DecoderResult::InputEmpty && !s.is_empty() {
                write!(out, "D {:04X}", lead << 8 | trail).unwrap();
                for c in s.chars() {
                    write!(out, " {:04X}", c as u32).unwrap();
                }
                writeln!(out).unwrap();
            }
        }
    }
    for u in 0x80u32..0x110000 {
        if let Some(c) = char::from_u32(u) {
            let s = c.to_string();
            let mut e = BIG5.new_encoder();
            let mut buf = [0u8; 16];
            let (res, _, written) = e.encode_from_utf8_without_replacement(&s, &mut buf, true);
            if res == EncoderResult::InputEmpty {
                write!(out, "E {:04X}", u).unwrap();
                for b in &buf[..written] {
                    write!(out, " {:02X}", b).unwrap();
                }
                writeln!(out).unwrap();
            }
        }
    }
}
