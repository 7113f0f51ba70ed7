// Notes of 30 s, a quarter tone apart from 110 Hz up: 110 * 2^(i / 24) Hz.
0 tone 30 110.000000
0 tone 30 113.223246
0 tone 30 116.540940
0 tone 30 119.955851
0 tone 30 123.470825
0 tone 30 127.088797
0 tone 30 130.812783
0 tone 30 134.645890
30 end
