//! Minimal C interface to encoding_rs's Big5 encoder driven from UTF-16.
//! Unmappable characters are written as '?' here, in the wrapper, so the
//! output is comparable with the other engines' substitute modes (the
//! crate's own replacement writes HTML numeric character references).

use encoding_rs::{Encoder, EncoderResult, BIG5};
use std::slice;

/// Encoder result codes returned to C.
pub const ENCRS_INPUT_EMPTY: i32 = 0;
pub const ENCRS_OUTPUT_FULL: i32 = 1;

#[no_mangle]
pub extern "C" fn encrs_new() -> *mut Encoder {
    Box::into_raw(Box::new(BIG5.new_encoder()))
}

/// # Safety
/// `enc` comes from `encrs_new` and is not used afterwards.
#[no_mangle]
pub unsafe extern "C" fn encrs_free(enc: *mut Encoder) {
    if !enc.is_null() {
        drop(Box::from_raw(enc));
    }
}

/// Encodes as much of `src` as fits into `dst`; an unmappable character
/// becomes '?' and is counted in `*unmappable`.  Returns ENCRS_INPUT_EMPTY
/// when all input was consumed, ENCRS_OUTPUT_FULL otherwise.
///
/// # Safety
/// The pointers must be valid for the given lengths (src may be dangling
/// when src_len is 0), and `enc` must come from `encrs_new`.
#[no_mangle]
pub unsafe extern "C" fn encrs_encode(
    enc: *mut Encoder,
    src: *const u16,
    src_len: usize,
    dst: *mut u8,
    dst_len: usize,
    last: bool,
    read: *mut usize,
    written: *mut usize,
    unmappable: *mut usize,
) -> i32 {
    let enc = &mut *enc;
    let src = if src_len == 0 { &[][..] } else { slice::from_raw_parts(src, src_len) };
    let dst = if dst_len == 0 { &mut [][..] } else { slice::from_raw_parts_mut(dst, dst_len) };
    let mut r = 0usize;
    let mut w = 0usize;
    let mut code = ENCRS_INPUT_EMPTY;
    loop {
        let (res, rr, ww) =
            enc.encode_from_utf16_without_replacement(&src[r..], &mut dst[w..], last);
        r += rr;
        w += ww;
        match res {
            EncoderResult::InputEmpty => break,
            EncoderResult::OutputFull => {
                code = ENCRS_OUTPUT_FULL;
                break;
            }
            EncoderResult::Unmappable(c) => {
                // The character is consumed already; its '?' must still fit,
                // else it is taken back so the caller retries it with room.
                if w < dst.len() {
                    dst[w] = b'?';
                    w += 1;
                    *unmappable += 1;
                } else {
                    r -= c.len_utf16();
                    code = ENCRS_OUTPUT_FULL;
                    break;
                }
            }
        }
    }
    *read = r;
    *written = w;
    code
}
