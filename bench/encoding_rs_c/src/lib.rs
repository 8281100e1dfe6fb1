//! Minimal C interface to encoding_rs's Big5 encoder driven from UTF-16.
//! Unmappable characters are written as '?' here, in the wrapper, so the
//! output is comparable with the other engines' substitute modes (the
//! crate's own replacement writes HTML numeric character references).
//! Also its Big5 encoder driven from UTF-8 and its Big5 decoder writing
//! UTF-8 or UTF-16, whole buffers in one call, stopping at the first
//! unmappable or malformed input.

use encoding_rs::{Decoder, DecoderResult, Encoder, EncoderResult, BIG5};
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

/// Result of the one-call entries below: all input consumed, no room left,
/// or input the converter refuses (unmappable or malformed).
pub const ENCRS_REFUSED: i32 = 2;

#[no_mangle]
pub extern "C" fn encrs_decoder_new() -> *mut Decoder {
    Box::into_raw(Box::new(BIG5.new_decoder_without_bom_handling()))
}

/// # Safety
/// `dec` comes from `encrs_decoder_new` and is not used afterwards.
#[no_mangle]
pub unsafe extern "C" fn encrs_decoder_free(dec: *mut Decoder) {
    if !dec.is_null() {
        drop(Box::from_raw(dec));
    }
}

unsafe fn slices<'a, S, D>(src: *const S, src_len: usize, dst: *mut D, dst_len: usize) -> (&'a [S], &'a mut [D]) {
    let s = if src_len == 0 { &[][..] } else { slice::from_raw_parts(src, src_len) };
    let d = if dst_len == 0 { &mut [][..] } else { slice::from_raw_parts_mut(dst, dst_len) };
    (s, d)
}

fn decoded(res: DecoderResult) -> i32 {
    match res {
        DecoderResult::InputEmpty => ENCRS_INPUT_EMPTY,
        DecoderResult::OutputFull => ENCRS_OUTPUT_FULL,
        DecoderResult::Malformed(_, _) => ENCRS_REFUSED,
    }
}

/// Big5 to UTF-8, as much as fits; `*written` bytes.
///
/// # Safety
/// The pointers must be valid for the given lengths; `dec` from `encrs_decoder_new`.
#[no_mangle]
pub unsafe extern "C" fn encrs_decode_utf8(
    dec: *mut Decoder,
    src: *const u8,
    src_len: usize,
    dst: *mut u8,
    dst_len: usize,
    last: bool,
    written: *mut usize,
) -> i32 {
    let (s, d) = slices(src, src_len, dst, dst_len);
    let (res, _, w) = (*dec).decode_to_utf8_without_replacement(s, d, last);
    *written = w;
    decoded(res)
}

/// Big5 to UTF-16, as much as fits; `*written` units.
///
/// # Safety
/// As `encrs_decode_utf8`.
#[no_mangle]
pub unsafe extern "C" fn encrs_decode_utf16(
    dec: *mut Decoder,
    src: *const u8,
    src_len: usize,
    dst: *mut u16,
    dst_len: usize,
    last: bool,
    written: *mut usize,
) -> i32 {
    let (s, d) = slices(src, src_len, dst, dst_len);
    let (res, _, w) = (*dec).decode_to_utf16_without_replacement(s, d, last);
    *written = w;
    decoded(res)
}

/// UTF-8 (valid: the caller checks) to Big5, as much as fits; `*written` bytes.
///
/// # Safety
/// As `encrs_decode_utf8`, with `enc` from `encrs_new`; src holds valid UTF-8.
#[no_mangle]
pub unsafe extern "C" fn encrs_encode_utf8(
    enc: *mut Encoder,
    src: *const u8,
    src_len: usize,
    dst: *mut u8,
    dst_len: usize,
    last: bool,
    written: *mut usize,
) -> i32 {
    let (s, d) = slices(src, src_len, dst, dst_len);
    let text = std::str::from_utf8_unchecked(s);
    let (res, _, w) = (*enc).encode_from_utf8_without_replacement(text, d, last);
    *written = w;
    match res {
        EncoderResult::InputEmpty => ENCRS_INPUT_EMPTY,
        EncoderResult::OutputFull => ENCRS_OUTPUT_FULL,
        EncoderResult::Unmappable(_) => ENCRS_REFUSED,
    }
}

/// UTF-8 (valid) to Big5 with '?' for each unmappable character, as
/// `encrs_encode` does from UTF-16: ENCRS_INPUT_EMPTY when all was taken.
///
/// # Safety
/// As `encrs_encode_utf8`.
#[no_mangle]
pub unsafe extern "C" fn encrs_encode_utf8_replacing(
    enc: *mut Encoder,
    src: *const u8,
    src_len: usize,
    dst: *mut u8,
    dst_len: usize,
    last: bool,
    written: *mut usize,
) -> i32 {
    let (s, d) = slices(src, src_len, dst, dst_len);
    let text = std::str::from_utf8_unchecked(s);
    let mut r = 0usize;
    let mut w = 0usize;
    loop {
        let (res, rr, ww) = (*enc).encode_from_utf8_without_replacement(&text[r..], &mut d[w..], last);
        r += rr;
        w += ww;
        match res {
            EncoderResult::InputEmpty => break,
            EncoderResult::OutputFull => {
                *written = w;
                return ENCRS_OUTPUT_FULL;
            }
            EncoderResult::Unmappable(_) => {
                if w == d.len() {
                    *written = w;
                    return ENCRS_OUTPUT_FULL;
                }
                d[w] = b'?';
                w += 1;
            }
        }
    }
    *written = w;
    ENCRS_INPUT_EMPTY
}
