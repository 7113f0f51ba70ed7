"""Writes the MIDI files the tests read, with mido, into the folder named on the command line.

Each file is described where it is made; the tests know the same facts and check that the reader
finds them. Where mido cannot say it (a time-code division, a file cut short) the bytes mido wrote
are changed afterwards.
"""
import os
import sys

import mido


def save(folder, name, mid):
    path = os.path.join(folder, name)
    mid.save(path)
    return path


def track(*messages):
    t = mido.MidiTrack()
    t.extend(messages)
    return t


def main(folder):
    os.makedirs(folder, exist_ok=True)
    M = mido.Message
    Meta = mido.MetaMessage

    # Format 0, division 96. mido writes the two later note-ons under running status.
    mid = mido.MidiFile(type=0, ticks_per_beat=96)
    mid.tracks.append(track(M('note_on', note=60, velocity=100, time=96),
                            M('note_on', note=60, velocity=0, time=48),
                            M('note_on', note=62, velocity=100, time=48),
                            M('program_change', program=5, channel=3, time=0),
                            M('pitchwheel', pitch=0, channel=0, time=0)))
    save(folder, 'running_status.mid', mid)

    # Format 1, division 480, three tracks: a tempo map, then two tracks of notes. The tempo halves a
    # quarter note to 0.25 s after the first beat.
    mid = mido.MidiFile(type=1, ticks_per_beat=480)
    mid.tracks.append(track(Meta('track_name', name='tempo', time=0),
                            Meta('set_tempo', tempo=500000, time=0),
                            Meta('set_tempo', tempo=250000, time=480)))
    mid.tracks.append(track(M('note_on', channel=0, note=64, velocity=90, time=480),
                            M('note_off', channel=0, note=64, velocity=0, time=480)))
    mid.tracks.append(track(M('control_change', channel=9, control=64, value=127, time=0),
                            M('note_on', channel=9, note=36, velocity=80, time=960)))
    save(folder, 'three_tracks.mid', mid)

    # System exclusive and a text event between two notes.
    mid = mido.MidiFile(type=0, ticks_per_beat=480)
    mid.tracks.append(track(M('note_on', note=60, velocity=64, time=0),
                            M('sysex', data=[0x7E, 0x7F, 0x09, 0x01], time=10),
                            Meta('text', text='hello', time=0),
                            M('note_off', note=60, velocity=0, time=470)))
    save(folder, 'sysex.mid', mid)

    # A time-code division of 24 frames of 40 ticks: 960 ticks are one second.
    mid = mido.MidiFile(type=0, ticks_per_beat=480)
    mid.tracks.append(track(M('note_on', note=60, velocity=64, time=960)))
    path = save(folder, 'smpte.mid', mid)
    data = bytearray(open(path, 'rb').read())
    data[12:14] = bytes([0xE8, 0x28])
    open(path, 'wb').write(bytes(data))

    # Cut short: inside the note's data bytes, and inside a two-byte delta time.
    mid = mido.MidiFile(type=0, ticks_per_beat=480)
    mid.tracks.append(track(M('note_on', note=60, velocity=64, time=0),
                            M('note_off', note=60, velocity=0, time=200)))
    path = save(folder, 'whole.mid', mid)
    data = open(path, 'rb').read()
    # Header 14 bytes, track header 8, then 00 90 3C 40 | 81 48 80 3C 00 | FF 2F 00.
    open(os.path.join(folder, 'cut_in_event.mid'), 'wb').write(data[:14 + 8 + 3])
    open(os.path.join(folder, 'cut_in_number.mid'), 'wb').write(data[:14 + 8 + 4 + 1])
    open(os.path.join(folder, 'no_end_of_track.mid'), 'wb').write(data[:-3])


if __name__ == '__main__':
    main(sys.argv[1])
