#!/usr/bin/env python3
"""Writes the committed seed corpora of the fuzzers (fuzz/*/corpus/).

Each seed is a short, typical input in the layout the fuzzer reads (see its
source): little-endian fields, read front to back. Run it from anywhere; it
rewrites the seed files in place and leaves the other files of the corpora
alone: those named min-<hash> are a long run's corpus, minimised.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(v): return struct.pack('<B', v & 0xFF)
def u16(v): return struct.pack('<H', v & 0xFFFF)
def u32(v): return struct.pack('<I', v & 0xFFFFFFFF)
def f32(v): return struct.pack('<f', v)


def bounded_raw(v):
    """A parameter given as its raw value (selector 3: used when in range)."""
    return u8(3) + f32(v)


def bounded_pick(pick):
    """A parameter at its lower (0) or upper (1) limit, or zero (2)."""
    return u8(pick) + f32(0.0)


def full_scale(x):
    """A bounded sample: int16 over 32768."""
    return u16(int(max(-32768, min(32767, round(x * 32768)))))


def tone(n, level, freq=997.0, rate=48000.0, phase=0.0):
    return [level * math.sin(2 * math.pi * freq * (i + phase) / rate) for i in range(n)]


def write(fuzzer, name, data):
    folder = os.path.join(HERE, fuzzer, 'corpus')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# ---- dynamics -----------------------------------------------------------

def dyn_params(values):
    flag, rest = values[0], values[1:]
    return u32(flag) + b''.join(bounded_raw(v) for v in rest)


DEFAULTS = [1, -15, 2, 100, 200, 100, 1, 100, 1, -6, 6, 0, 0.2]
RMS_LIMITER = [1, -12, 10, 3000, 1000, 2000, 100, 1000, 100, -6, 0, 0, 0.2]


def dyn_block(samples, op=0):
    return u8(op) + u16(len(samples)) + b''.join(full_scale(x) for x in samples)


def seeds_dynamics():
    loud, quiet = tone(960, 0.9), tone(960, 0.01)
    body = b''.join(dyn_block(loud) for _ in range(3)) + dyn_block(quiet) + dyn_block([], 0)
    write('dynamics', 'defaults', dyn_params(DEFAULTS) + u32(48000) + body)
    write('dynamics', 'rms_limiter_set', dyn_params(RMS_LIMITER) + u32(44100) + body +
          u8(7) + u16(256) + b''.join(full_scale(x) * 2 for x in tone(256, 0.8)))
    extremes = u32(0) + b''.join(bounded_pick(i % 2) for i in range(12))
    raw_block = u8(0x10) + u16(7) + b''.join(f32(v) for v in
                                            [float('nan'), float('inf'), -float('inf'), 1e-45, 3e38, -1.0, 0.0])
    write('dynamics', 'extremes', extremes + u32(0) + raw_block + dyn_block(loud[:5], 0x20) +
          u8(4) + dyn_params(DEFAULTS) + u8(5) + u16(0) + u8(6) + u16(9) + b''.join(full_scale(x) for x in loud[:9]))


# ---- limiter ------------------------------------------------------------

def stereo_bounded(left, right):
    return b''.join(full_scale(l) + full_scale(r) for l, r in zip(left, right))


def seeds_limiter():
    # Rate table index 1 is 48000; blocks of a tone that peaks above full scale.
    hot = [2.0 * x for x in tone(512, 0.99)]
    hot = [max(-1.0, min(0.99997, x)) for x in hot]
    block = u8(0) + u16(512) + stereo_bounded(hot, tone(512, 0.5))
    spike = [0.0] * 300
    spike[10] = 0.99997
    spike_raw = u8(0x10) + u16(300) + b''.join(f32(2.0 if i == 10 else 0.0) + f32(float('nan') if i == 20 else 0.0)
                                               for i in range(300))
    write('limiter', 'rate48k', u8(0x10) + u8(1) + u32(0) + block + block + spike_raw + u8(7) + u16(0) + block)
    write('limiter', 'rate44k_in_place', u8(0x21) + u8(0) + u32(0) + (u8(0x20) + u16(441) + stereo_bounded(tone(441, 0.9), tone(441, 0.9))) * 2)
    write('limiter', 'refused_rate', u8(0x02) + u8(8) + u32(0) + block)
    write('limiter', 'raw_rate', u8(0x13) + u8(0xFF) + u32(1000000) + block)
    # Records set between blocks (op 0xC7: gain, step, write index): a gain
    # above 1.0 rising, a step too small to count, a gain of 0 falling. The
    # first byte pairs the reference with baseline (and x86-64-v3 with the
    # reference where a third set is supported), the plain loop against the
    # block loop.
    quiet = u8(0) + u16(200) + stereo_bounded(tone(200, 0.3), tone(200, 0.2))
    def prepared(gain, step, slot):
        return u8(0xC7) + u16(0) + bounded_raw(gain) + bounded_raw(step) + u16(slot)
    for name, kernels in (('prepared_records', 0x10), ('prepared_records_v3', 0x02)):
        write('limiter', name, u8(kernels) + u8(1) + u32(0) + block +
              prepared(1.0005, 1e-4, 3) + quiet + prepared(0.999, 5e-8, 118) + quiet +
              prepared(0.0, -1e-3, 60) + quiet + block)


# ---- eq -----------------------------------------------------------------

def gains_db(values):
    out = b''
    for v in values:
        if v == 0:
            out += u8(0x80)
        elif float(v * 8).is_integer() and -16 <= v <= 15.875:
            out += u8(0) + u8(int(v * 8))
        else:
            out += u8(0xFF) + f32(v)
    return out


def seeds_eq():
    boost = [6, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    mixed = [3, -3, 6, -6, 12, -12, 1.5, -1.5, 9, 10]
    frames = 512
    left, right = tone(frames, 0.5), tone(frames, 0.4, 3000.0)
    stereo = stereo_bounded(left, right)
    # Stereo equalizer at 48000 Hz (rate table index 0): gains, then blocks.
    write('eq', 'stereo_eq', u8(0x10) + u8(0) + u8(0) + u32(0) + u8(0) + gains_db(mixed) +
          (u8(1) + u16(frames) + stereo) * 2 + u8(0x21) + u16(frames) + stereo)
    # Wrapper: first gains, fades, a change, growth past 256 frames, a zero vector.
    wrapper = u8(0x21) + u8(1) + u8(0) + u32(0)
    wrapper += u8(0) + gains_db(boost) + u8(1) + u16(frames) + stereo + u8(1) + u16(frames) + stereo
    wrapper += u8(0) + gains_db(mixed) + u8(1) + u16(frames) + stereo
    wrapper += u8(0) + gains_db([0] * 10) + u8(1) + u16(frames) + stereo + u8(1) + u16(frames) + stereo
    write('eq', 'wrapper', wrapper)
    odd = [float('nan'), float('inf'), -float('inf'), 1e-40, 200.0, -200.0, 3e38, -0.0, 1e-7, 0.5]
    write('eq', 'wrapper_odd_gains', u8(0x32) + u8(1) + u8(0) + u32(0) + u8(0) + gains_db(odd) +
          (u8(1) + u16(300) + stereo_bounded(tone(300, 0.9), tone(300, 0.9))) * 2)
    write('eq', 'wrapper_bypass', u8(0x03) + u8(1) + u8(5) + u32(0) + u8(0) + gains_db(boost) + u8(1) + u16(frames) + stereo)
    # Fades whose two instances have as many bands on (gain operation 0x04
    # mirrors the held vector's bands): ten and then four, the two-instance
    # pipeline of the AVX-512 kernels. The first byte picks, where four
    # sets are supported (x86-64-v4 the fourth), x86-64-v4 against the
    # reference, and baseline against x86-64-v4.
    block = u8(1) + u16(300) + stereo_bounded(tone(300, 0.5), tone(300, 0.4, 3000.0))
    four = [4, 0, 0, -5, 0, 7, 0, 0, -2, 0]
    fades = (u8(0) + gains_db(mixed) + block + u8(0x04) + gains_db([-g for g in mixed]) + block * 2 +
             u8(0) + gains_db(four) + block + u8(0x04) + gains_db([2] * 10) + block * 2)
    for name, kernels in (('wrapper_pair_fade', 0x03), ('wrapper_pair_fade_twin', 0x31)):
        write('eq', name, u8(kernels) + u8(1) + u8(0) + u32(0) + fades)


# ---- command ------------------------------------------------------------

CMD_SET_CONFIG, CMD_ENABLE, CMD_DISABLE, CMD_SET_PARAM, CMD_GET_PARAM = 1, 3, 4, 5, 8
CMD_SET_DEVICE, CMD_SET_AUDIO_MODE = 9, 11


def command(code, shape, body=b''):
    """op (odd: a command), the code (below 0xE0: code % 24), the shape, then
    what the shape reads: its natural sizes unless the shape says otherwise."""
    return u8(1) + u8(code) + u8(shape) + body


def config(rate_pick=0, format_pick=0, out_access_pick=0, mask_pick=0):
    # fill_config: format, rate, in mask, in access, then "same as input"
    # bytes for out rate / mask / format, then the output access.
    return (u8(format_pick) + u8(rate_pick) + u8(mask_pick) + u8(0) +
            u8(1) + u8(1) + u8(1) + u8(out_access_pick))


def set_gains(values):
    # natural size: vsize 4 * 10; header status, psize (pick 0: 4), vsize as
    # given (u8 & 3 != 0), id (pick 0: 100), then per float "u8 & 3 != 0" and
    # a tenth of a dB.
    body = u8(10) + u32(0) + u8(0) + u8(1) + u8(0)
    for v in values:
        body += u8(1) + u8(int(round(v * 10)))
    return command(CMD_SET_PARAM, 0x00, body)


def process(frames, samples, shape=0x02, out_frames=None):
    """op 2: a process call; shape bit 0 gives the output its own frame
    count, bit 1 processes in place, else the output's samples follow."""
    head = u8(2) + u8(shape) + u16(frames)
    if shape & 0x01:
        head += u16(out_frames)
    return head + samples


def session(kernels=0x10, dump=0xF, session_id=1):
    """The head of a command input: the kernel pair (low nibble the first
    set, high nibble the second, among the supported ones), the dump switch
    (low four bits 0 or 1: on into the scratch folder, 2: into a missing
    folder, else off), then the first instance's session id."""
    return u8(kernels) + u8(dump) + u32(session_id)


def generated(kind, level, frames, buffers, shape=0x00, freq=12, seed=1, instance=0,
              planted=0.0, planted_at=0, planted_buffer=0):
    """op 4: buffers of a generated signal; kind 0 silence, 1 constant,
    2 sine, 3 noise; shape 0x01 in place, 0x10 new gains every buffer,
    0x20 round robin over the instances, 0x40 plants one sample, 0x80
    reads the buffer count in 16 bits (set for more than 256)."""
    if buffers > 256:
        shape |= 0x80
    count = u16(buffers - 1) if shape & 0x80 else u8(buffers - 1)
    return (u8(4 | (instance << 5)) + u8(shape) + u8(kind) + u8(level) + u8(freq) + u32(seed) +
            u16(frames - 1) + count + f32(planted) + u16(planted_at) + u8(planted_buffer))


def lifecycle(which, instance=0, session_id=5):
    """op 6: which & 3 = 0 creates (0x10: through EffectCreate), 1 releases."""
    body = u8(6 | (instance << 5)) + u8(which)
    return body + (u32(session_id) if which & 3 == 0 else b'')


def entry_point(which, body=b'', instance=0):
    """op 5: the factory's functions and the exported helpers, (which & 15) % 11;
    0x80 passes null out-pointers, 0x40 and 0x20 choose variants."""
    return u8(5 | (instance << 5)) + u8(which) + body


def seeds_command():
    frames = 256
    float_samples = b''.join(f32(x) for pair in zip(tone(frames, 0.5), tone(frames, 0.3)) for x in pair)
    base = session(0x10, 0xF, 1) + command(CMD_SET_CONFIG, 0x00, config())
    base += command(CMD_ENABLE, 0x00)
    base += set_gains([6, 3, 0, -3, 0, 0, 2, 0, 0, 4])
    base += process(frames, float_samples) * 3
    base += command(CMD_SET_DEVICE, 0x00, u32(2)) + command(CMD_SET_AUDIO_MODE, 0x00, u32(0))
    base += command(CMD_GET_PARAM, 0x00, u8(0) + u32(0) + u8(0) + u8(1) + u8(3))
    base += process(frames, float_samples)
    write('command', 'float_session', base)

    pcm16 = b''.join(u16(int(x * 16000)) for pair in zip(tone(frames, 1.0), tone(frames, 0.5)) for x in pair)
    s16 = session(0x21, 0xF, 2) + command(CMD_SET_CONFIG, 0x00, config(format_pick=1, out_access_pick=1))
    s16 += command(CMD_ENABLE, 0x00) + set_gains([12] * 10) + process(frames, pcm16 + pcm16, 0x00) * 2
    s16 += command(CMD_DISABLE, 0x00) + process(frames, pcm16 + pcm16, 0x00)
    write('command', 'pcm16_accumulate', s16)

    hostile = session(0x02, 0xF, 3)
    hostile += command(0, 0x26, u8(0) + u8(0))                       # INIT, cmd of 0 bytes, null-ish reply
    hostile += command(CMD_SET_CONFIG, 0x02, u8(8) + config())  # short configuration
    hostile += command(CMD_SET_CONFIG, 0x00, config(rate_pick=6))  # 0xFFFFFFFF Hz
    hostile += command(CMD_SET_PARAM, 0x0B, u16(20) + u32(0) + u32(0xDDDDDDDD) + u32(4) + u32(100) + u32(0))
    hostile += command(CMD_GET_PARAM, 0x2B, u16(30) + bytes([0xDD] * 30) + u8(5))
    hostile += command(CMD_SET_DEVICE, 0x02, u8(2) + u16(2))
    hostile += command(CMD_SET_AUDIO_MODE, 0x06, u8(0))
    hostile += process(0, b'') + process(frames, float_samples * 2, 0x01, out_frames=frames - 1)
    write('command', 'malformed', hostile)

    # Loud noise in short buffers, long enough for the RMS limiter to ramp,
    # with one NaN planted; then a stretch of silence that mutes, then a
    # tone that fades back in; the dump is on.
    start = command(CMD_SET_CONFIG, 0x00, config()) + command(CMD_ENABLE, 0x00)
    start += set_gains([6, 3, 0, -3, 0, 0, 2, 0, 0, 4])
    gate = session(0x31, 0x0, 4) + start
    gate += generated(3, 255, 32, 3000, planted=float('nan'), planted_at=7, shape=0x40)
    gate += generated(0, 0, 960, 12) + generated(2, 100, 960, 20)
    write('command', 'gate_limiter_dump', gate)

    # Five seconds of equalized audio: the statistics period's log line.
    write('command', 'statistics_period', session(0x23, 0xF, 5) + start + generated(2, 60, 1024, 240))

    # Three instances, gains changing every buffer across them, released in
    # another order; the factory's functions with wrong arguments.
    many = session(0x12, 0xF, 6) + command(CMD_SET_CONFIG, 0x00, config()) + command(CMD_ENABLE, 0x00)
    many += lifecycle(0x10, session_id=7) + lifecycle(0x00, session_id=8)
    for i in (1, 2):
        many += u8(1 | (i << 5)) + u8(CMD_SET_CONFIG) + u8(0x00) + config(format_pick=i)
        many += u8(1 | (i << 5)) + u8(CMD_ENABLE) + u8(0x00)
    many += generated(2, 60, 256, 40, shape=0x30)
    many += u8(7 | (1 << 5)) + u32(4096) + generated(3, 40, 4096, 2, instance=1)
    many += entry_point(0, u8(1) + u8(3) + u32(9)) + entry_point(0x80, u8(0) + u32(9))
    many += entry_point(1, u8(2) + bytes(16)) + entry_point(0xC1, u8(0)) + entry_point(0x41, u8(0))
    many += entry_point(0x42, u32(7)) + entry_point(2) + entry_point(0x83) + entry_point(3)
    many += entry_point(4) + entry_point(5, config(), instance=2) + entry_point(6, u8(1), instance=1)
    many += entry_point(0x47, bytes([1, 8] * 10) + u32(2)) + entry_point(0x27, bytes([1, 8] * 10))
    many += entry_point(8, u32(1)) + entry_point(9) + entry_point(10, bytes(10) + bytes([1, 4] * 10))
    many += entry_point(10, bytes([1] * 10) + bytes([1, 4] * 10))  # gains 1 and 1.0: unchanged
    many += lifecycle(0x11, instance=1) + lifecycle(0x01, instance=0) + generated(1, 30, 64, 3)
    write('command', 'instances_and_factory', many)

    # Short of memory: each configuration with one allocation after another
    # failing (lifecycle 0x0B arms it for the next command), at a new rate
    # each time so that the equalizer is built again; a block in between
    # that the effect must get through without its equalizer; then the
    # growth of the channel buffers refused at each of its four steps
    # (op 7, a reservation), each time followed by buffers just short of
    # the refused size, with new gains, so that the fade's buffers are used.
    short = session(0x10, 0xF, 9) + command(CMD_SET_CONFIG, 0x00, config()) + command(CMD_ENABLE, 0x00)
    for k in range(28):
        short += lifecycle(0x0B) + u8(k) + command(CMD_SET_CONFIG, 0x00, config(rate_pick=1 + k % 2))
        short += process(64, float_samples[:64 * 8])
    short += command(CMD_SET_CONFIG, 0x00, config())
    for k in range(4):
        short += lifecycle(0x0B) + u8(k) + u8(7) + u32(1024 * (k + 2))
        short += generated(2, 60, 1024 * (k + 2) - 8, 2, shape=0x10)
    write('command', 'short_of_memory', short)


if __name__ == '__main__':
    seeds_dynamics()
    seeds_limiter()
    seeds_eq()
    seeds_command()
