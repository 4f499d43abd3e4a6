#!/usr/bin/env python3
"""Writes examples/example.bin: a few seconds of traffic for the messages of examples/example.dbc.

Each frame is one 21-byte record, all integers little-endian: timestamp_us (8 bytes, microseconds
since 1970-01-01 00:00:00 UTC), can_id (4 bytes), dlc (1 byte), then 8 payload bytes, left-aligned
and zero-filled. The log holds 40 frames over 2.85 s starting 2024-03-15 00:30:00 UTC, one of them
with an identifier the database does not know (0x7DF, a diagnostic request).

Run: python3 examples/make_example.py   (the output is deterministic)
"""

import pathlib
import struct

START_US = 1_710_462_600_000_000  # 2024-03-15 00:30:00 UTC

ENGINE_DATA = 0x100
VEHICLE_SPEED = 0x200
TRANSMISSION_STATUS = 0x300
BATTERY_STATUS = 0x18FF50E5  # 29-bit identifier
OBD_REQUEST = 0x7DF  # not in the database


def record(timestamp_us: int, can_id: int, data: bytes) -> bytes:
    return struct.pack("<QIB", timestamp_us, can_id, len(data)) + data.ljust(8, b"\0")


def engine_data(step: int) -> bytes:
    rpm = 800 + 150 * step  # rpm
    coolant = 82 + step // 4  # degC
    throttle = 10 + 3 * step  # %
    torque = -12.5 + 9.5 * step  # Nm; negative while the engine is dragged
    return struct.pack("<HBBhxx", round(rpm / 0.25), coolant + 40, round(throttle / 0.4), round(torque / 0.1))


def vehicle_speed(step: int) -> bytes:
    speed = 2.5 * step  # km/h, big-endian
    accel = 1.25 - 0.15 * step  # m/s2, big-endian signed 12 bits
    accel_raw = round(accel / 0.01) & 0xFFF
    # The 12-bit signal starts at bit 23 (byte 2, MSB first) and ends in the high nibble of byte 3.
    return struct.pack(">H", round(speed / 0.01)) + bytes([accel_raw >> 4, (accel_raw & 0xF) << 4]) + bytes(4)


def transmission_status(gear: int, shifting: bool, oil_temp: int) -> bytes:
    return bytes([gear | (0x10 if shifting else 0), oil_temp + 40, 0, 0])


def battery_status(step: int) -> bytes:
    voltage = 13.8 - 0.05 * step  # V
    current = -42.3 + 10.1 * step  # A; negative while charging
    soc = 87.5  # %
    return struct.pack("<HhBxxx", round(voltage / 0.01), round(current / 0.1), round(soc / 0.5))


def frames():
    out = []
    for step in range(15):  # every 200 ms
        t = START_US + 200_000 * step
        out.append(record(t, ENGINE_DATA, engine_data(step)))
        out.append(record(t + 50_000, VEHICLE_SPEED, vehicle_speed(step)))
    gears = [(0, False), (2, False), (3, True), (3, False), (3, False), (4, True)]
    for step, (gear, shifting) in enumerate(gears):  # every 500 ms
        out.append(record(START_US + 120_000 + 500_000 * step, TRANSMISSION_STATUS,
                          transmission_status(gear, shifting, 61 + step)))
    for step in range(3):  # every second
        out.append(record(START_US + 310_000 + 1_000_000 * step, BATTERY_STATUS, battery_status(step)))
    out.append(record(START_US + 1_234_567, OBD_REQUEST, bytes([0x02, 0x01, 0x0C])))
    out.sort(key=lambda r: struct.unpack_from("<Q", r)[0])
    return out


def main() -> None:
    data = b"".join(frames())
    path = pathlib.Path(__file__).resolve().parent / "example.bin"
    path.write_bytes(data)
    print(f"{path}: {len(data) // 21} frames, {len(data)} bytes")


if __name__ == "__main__":
    main()
