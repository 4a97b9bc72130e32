// The conversation with one device.
