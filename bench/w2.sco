// Notes of 30 s, a quarter tone apart from 110 Hz up: 110 * 2^(i / 24) Hz.
0 saw_note 30 110.000000
0 saw_note 30 113.223246
0 saw_note 30 116.540940
0 saw_note 30 119.955851
0 saw_note 30 123.470825
0 saw_note 30 127.088797
0 saw_note 30 130.812783
0 saw_note 30 134.645890
0 saw_note 30 138.591315
0 saw_note 30 142.652351
0 saw_note 30 146.832384
0 saw_note 30 151.134901
0 saw_note 30 155.563492
0 saw_note 30 160.121850
0 saw_note 30 164.813778
0 saw_note 30 169.643191
30 end
